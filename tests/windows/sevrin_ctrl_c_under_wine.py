#!/usr/bin/env python3
"""Ctrl+C, or a forced end, during a conversion of sevrin.exe under Wine.

Run by CTest in the Windows build:
  sevrin_ctrl_c_under_wine.py --sevrin SEVRIN.EXE --wine WINE64 --wineprefix DIR
                              [unittest arguments]
Wine turns a SIGINT sent to the Linux process of a console program into a
CTRL_C_EVENT for that program, which is how a console's Ctrl+C arrives; a
SIGKILL ends it as "taskkill /F" does, without running any of its code.
"""

import argparse
import glob
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

SETTINGS = None
WAIT_BOUND = 120
OLD_DESTINATION = b"the destination as it was before\n"


def wine_environment():
    env = dict(os.environ)
    env.update(WINEPREFIX=SETTINGS.wineprefix, WINEDEBUG="-all", LC_ALL="C.UTF-8")
    return env


def write_slow_source(path, channels=40000, frames=2000):
    """An uncompressed version-2 show whose frames are random low nibbles:
    compressible enough that the strongest zstd level takes seconds."""
    header = b"PSEQ" + struct.pack("<HBBHIIBBBBBBQ", 32, 0, 2, 32, channels, frames, 50,
                                   0, 0, 0, 0, 0, 1)
    nibbles = bytes(b & 0x0F for b in range(256))
    with open(path, "wb") as out:
        out.write(header)
        for _ in range(frames):
            out.write(os.urandom(channels).translate(nibbles))


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as line:
            return line.read()
    except OSError:
        return b""


def children(pid):
    found = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat, "rb") as status:
                fields = status.read().rsplit(b")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[1]) == pid:
            found.append(int(stat.split("/")[2]))
    return found


def program_process(started):
    """The Linux process that runs sevrin.exe: Wine's loader usually becomes
    it in place; a child of the loader that runs it comes first."""
    for pid in children(started.pid) + [started.pid]:
        if b"sevrin.exe" in command_line(pid):
            return pid
    return None


class CtrlCCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sevrin-ctrl-c-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_interrupted_run_leaves_no_temporary_file_and_keeps_the_destination(self):
        for name, sig in [("ctrl_c", signal.SIGINT), ("forced_end", signal.SIGKILL)]:
            with self.subTest(name):
                self.interrupt(sig)

    def interrupt(self, sig):
        source = os.path.join(self.folder, "show.fseq")
        destination = os.path.join(self.folder, "out.fseq")
        if not os.path.exists(source):
            write_slow_source(source)
        with open(destination, "wb") as out:
            out.write(OLD_DESTINATION)
        started = subprocess.Popen(
            [SETTINGS.wine, SETTINGS.sevrin, "-i", "show.fseq", "-o", "out.fseq", "-c", "zstd",
             "-l", "19"], cwd=self.folder, env=wine_environment(),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: started.poll() is None and started.kill())

        temporary = os.path.join(self.folder, ".out.fseq.tmp-*")
        deadline = time.monotonic() + WAIT_BOUND
        while not glob.glob(temporary):
            self.assertIsNone(started.poll(), "sevrin.exe ended before it could be interrupted")
            self.assertLess(time.monotonic(), deadline, "no temporary file beside the destination")
            time.sleep(0.02)
        pid = program_process(started)
        self.assertIsNotNone(pid, "no Linux process runs sevrin.exe")

        os.kill(pid, sig)
        status = started.wait(WAIT_BOUND)
        # The file goes with the last handle, which Wine's server closes for
        # a killed process; give it a moment.
        deadline = time.monotonic() + 10
        while glob.glob(temporary) and time.monotonic() < deadline:
            time.sleep(0.05)

        self.assertNotEqual(status, 0)
        self.assertEqual(glob.glob(temporary), [])
        with open(destination, "rb") as kept:
            self.assertEqual(kept.read(), OLD_DESTINATION)


def main():
    global SETTINGS
    parser = argparse.ArgumentParser()
    for option in ["--sevrin", "--wine", "--wineprefix"]:
        parser.add_argument(option, required=True)
    SETTINGS, rest = parser.parse_known_args()
    SETTINGS.sevrin = os.path.abspath(SETTINGS.sevrin)
    SETTINGS.wineprefix = os.path.abspath(SETTINGS.wineprefix)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
