#!/usr/bin/env python3
"""Cost of small damaged sources: time and peak memory of sevrin on inputs
under 1 MiB whose headers claim far more than they hold.

Each input is opened (`-i` alone), reported (`-j`) and converted (`-o`,
uncompressed) once; a run's wall time and its peak resident size (from
wait4) are printed. The goal is at most 2 s and 256 MiB per run, whatever
the header claims; a conversion may cost more only in proportion to the
destination it writes, so the inputs here are chosen to have small
destinations. Ends with status 1 when a run misses the goal.

Usage: bench/cost_bench.py SEVRIN
"""

import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import time

TIME_GOAL = 2.0
MEMORY_GOAL_KIB = 256 * 1024


def v2_fixed(header_length, var_start, channels, frames, byte20=0, byte21=0, ranges=0, minor=0):
    return (b"PSEQ" + struct.pack("<HBBHII", header_length, minor, 2, var_start, channels, frames)
            + bytes([25, 0, byte20, byte21, ranges, 0]) + struct.pack("<Q", 1))


def extended_claims():
    """1 MiB, 3,600 "ED" headers each pointing at the whole file."""
    count = 3600
    size = 1 << 20
    header_length = 32 + 18 * count
    data = v2_fixed(header_length, 32, 4, 0, minor=2)
    for _ in range(count):
        data += struct.pack("<H", 18) + b"EDxx" + struct.pack("<QI", 0, size)
    return data + bytes(size - len(data))


def claimed_channels():
    """Sparse zstd, 4,294,967,295 channels claimed, 3 frames, 3 stored."""
    block = struct.pack("<IBB", 0xFD2FB528, 0x20, 9) + (9 << 3 | 1).to_bytes(3, "little")
    block += bytes([7] * 9)
    data = v2_fixed(48, 46, 0xFFFFFFFF, 3, byte20=1, byte21=1, ranges=1)
    data += struct.pack("<II", 0, len(block)) + (10).to_bytes(3, "little")
    data += (3).to_bytes(3, "little") + bytes(2)
    return data + block


def claimed_blocks():
    """zlib, 4,095 block entries of 4 GiB claimed over a 64 KiB header."""
    count = 4095
    header_length = 32 + 8 * count
    header_length += (-header_length) % 4
    data = v2_fixed(header_length, 32 + 8 * count, 65536, 0xFFFFFFFF,
                    byte20=0x02 | (count >> 8) << 4, byte21=count & 0xFF)
    for i in range(count):
        data += struct.pack("<II", i * 1000, 0xFFFFFFFF)
    return data + bytes(header_length - len(data)) + bytes(1000)


def small_version1():
    """400 bytes, version 1, 93 channels."""
    data = b"PSEQ" + struct.pack("<HBBHII", 28, 0, 1, 28, 93, 4) + bytes([25]) + bytes(9)
    return data + bytes(400 - len(data))


def claimed_frames():
    """28 bytes, version 1, one channel, 4,294,967,295 frames claimed."""
    return b"PSEQ" + struct.pack("<HBBHII", 28, 0, 1, 28, 1, 0xFFFFFFFF) + bytes([25]) + bytes(9)


def no_channel_frames():
    """28 bytes, version 1, 4,294,967,295 frames of no channels claimed."""
    return b"PSEQ" + struct.pack("<HBBHII", 28, 0, 1, 28, 0, 0xFFFFFFFF) + bytes([25]) + bytes(9)


def damaged_start_channel():
    """1.2 KB ESEQ file of 100 channels whose start channel is 4,294,967,040."""
    return b"ESEQ" + bytes(4) + struct.pack("<III", 100, 0xFFFFFF00, 100) + bytes(1200)


ALL_MODES = ("open", "report", "convert")

# (name, maker, converter options, modes). A conversion of the claimed frames
# writes what the header claims (gigabytes), so that input is only opened
# and reported.
INPUTS = [
    ("extended-claims", extended_claims, [], ALL_MODES),
    ("claimed-channels", claimed_channels, [], ALL_MODES),
    ("claimed-blocks", claimed_blocks, [], ALL_MODES),
    ("range-end-past-source", small_version1, ["-f", "1", "-r", "2+4294967294"], ALL_MODES),
    ("claimed-frames", claimed_frames, [], ("open", "report")),
    ("no-channel-frames", no_channel_frames, [], ALL_MODES),
    ("damaged-start-channel", damaged_start_channel, [], ALL_MODES),
]

MODES = [
    ("open", []),
    ("report", ["-j"]),
    ("convert", ["-o", "out.fseq", "-c", "none"]),
]


def measure(argv, folder):
    start = time.monotonic()
    with open(os.devnull, "wb") as sink:
        process = subprocess.Popen(argv, cwd=folder, stdout=sink, stderr=sink)
        _, status, usage = os.wait4(process.pid, 0)
    return time.monotonic() - start, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    sevrin = str(pathlib.Path(sys.argv[1]).resolve())
    missed = False
    print(f"{'input':24} {'mode':8} {'bytes':>8} {'seconds':>8} {'peak MiB':>9} status")
    with tempfile.TemporaryDirectory() as folder:
        for name, make, extra, modes in INPUTS:
            data = make()
            pathlib.Path(folder, "in.fseq").write_bytes(data)
            for mode, args in MODES:
                if mode not in modes:
                    continue
                argv = [sevrin, "-i", "in.fseq"] + args + (extra if mode == "convert" else [])
                seconds, kib, status = measure(argv, folder)
                ok = seconds <= TIME_GOAL and kib <= MEMORY_GOAL_KIB
                missed |= not ok
                print(f"{name:24} {mode:8} {len(data):8} {seconds:8.3f} {kib / 1024:9.1f} "
                      f"{status}{'' if ok else '  MISSED'}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
