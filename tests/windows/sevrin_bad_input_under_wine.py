#!/usr/bin/env python3
"""sevrin.exe under Wine on sources and destinations that cannot be used:
devices, a missing file and a full disk.

Run by CTest in the Windows build:
  sevrin_bad_input_under_wine.py --sevrin SEVRIN.EXE --wine WINE64 --wineprefix DIR
                                 [unittest arguments]
Wine maps drive Z: to the Linux root, so a small tmpfs mounted here is a full
disk for sevrin.exe. Standard input is empty and standard output is no
console, as under a scheduler.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SETTINGS = None
WAIT_BOUND = 120
OLD_DESTINATION = b"the destination as it was before\n"


def wine_environment():
    env = dict(os.environ)
    env.update(WINEPREFIX=SETTINGS.wineprefix, WINEDEBUG="-all", LC_ALL="C.UTF-8")
    return env


def write_source(path, channels, frames):
    """An uncompressed version-2 show of random channel values."""
    header = b"PSEQ" + struct.pack("<HBBHIIBBBBBBQ", 32, 0, 2, 32, channels, frames, 50,
                                   0, 0, 0, 0, 0, 1)
    with open(path, "wb") as out:
        out.write(header + os.urandom(channels * frames))


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def run_sevrin(folder, args):
    finished = subprocess.run([SETTINGS.wine, SETTINGS.sevrin] + args, cwd=folder,
                              env=wine_environment(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=WAIT_BOUND)
    return finished.returncode, finished.stdout.decode("utf-8", "replace")


def critical_lines(output):
    return [line for line in output.splitlines() if "[critical]" in line]


def folder_bytes(folder):
    contents = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as entry:
            contents[name] = entry.read()
    return contents


# Each case ends with status 1, one critical line and a line holding the text
# given, and leaves the folder as it was. A device destination is written
# directly; with no console behind the program, CON is refused before any
# conversion.
UNUSABLE_TABLE = [
    ("console_as_source", ["-i", "CON", "-j"], "[critical] Error opening input file: CON"),
    ("null_device_as_source", ["-i", "NUL", "-j"], "[critical] Error opening input file: NUL"),
    ("missing_source", ["-i", "missing.fseq", "-j"],
     "[critical] Error opening input file: missing.fseq"),
    ("console_as_destination", ["-i", "in.fseq", "-o", "CON"],
     "[error] Cannot write output file CON"),
]


class BadInputCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sevrin-bad-input-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def expect_one_failure(self, args, text, folder=None):
        status, output = run_sevrin(folder or self.folder, args)
        self.assertEqual(status, 1, output)
        self.assertEqual(len(critical_lines(output)), 1, output)
        self.assertIn(text, output)

    def test_unusable_source_or_destination_ends_with_1(self):
        write_source(os.path.join(self.folder, "in.fseq"), 64, 10)
        before = folder_bytes(self.folder)
        for name, args, text in UNUSABLE_TABLE:
            with self.subTest(name):
                self.expect_one_failure(args, text)
                self.assertEqual(folder_bytes(self.folder), before)

    def test_full_disk_keeps_the_destination(self):
        disk = os.path.join(self.folder, "disk")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if mounted.returncode != 0:
            self.skipTest("mounting a tmpfs is not permitted here")
        self.addCleanup(subprocess.run, ["umount", disk])
        with open(os.path.join(disk, "out.fseq"), "wb") as out:
            out.write(OLD_DESTINATION)
        # Random values do not compress: the show needs far more than the disk has.
        write_source(os.path.join(self.folder, "in.fseq"), 4000, 100)
        destination = windows_path(os.path.join(disk, "out.fseq"))
        # An uncompressed destination's size is known: it is refused before
        # anything is written, as on Linux.
        expected = {
            "none": "[critical] Not enough free space for output file " + destination,
            "zstd": "[critical] Error writing output file: " + destination,
        }
        for compression in ["none", "zstd"]:
            with self.subTest(compression):
                self.expect_one_failure(["-i", "in.fseq", "-o", destination, "-c", compression],
                                        expected[compression])
                self.assertEqual(folder_bytes(disk), {"out.fseq": OLD_DESTINATION})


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
