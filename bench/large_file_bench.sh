#!/usr/bin/env bash
# Peak memory and time of sevrin on one large generated sequence.
#
# Block sizes grow with the file (at most 255 blocks, or 4095 with -f 2.2),
# so this is where memory would grow with the file size: it converts
#   uncompressed -> zstd             (parallel or streamed blocks)
#   uncompressed -> zstd, -f 2.2     (up to 4095 smaller blocks)
#   zstd -> uncompressed             (blocks decoded ahead)
# and prints the time, the time per GiB and the peak memory of each against
# the 700 MiB target. Two rows show what bounds zstd -> uncompressed when
# its output does not fit the page cache: the same conversion to /dev/null
# (the decoding alone), and dd writing as many bytes to a new file (the
# file system and the disk alone). Each write starts after a sync.
# Needs a little more than GIB of free space in TMPDIR.
#
# usage: large_file_bench.sh SEVRIN SEQGEN [GIB] [CHANNELS]
set -euo pipefail

sevrin="$1"
seqgen="$2"
gib="${3:-20}"
channels="${4:-510000}"
frames=$(( gib * 1073741824 / channels ))

work="$(mktemp -d "${TMPDIR:-/tmp}/tessaly-large.XXXXXX")"
trap 'rm -rf "$work"' EXIT

run() { # name, command...
  local name="$1"
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
    cat "$work/err" >&2
    echo "bench: command failed: $*" >&2
    exit 1
  }
  read -r seconds kib <"$work/time"
  awk -v n="$name" -v s="$seconds" -v k="$kib" -v g="$gib" 'BEGIN {
    printf "%-30s %8.2f s %6.3f s/GiB %7.0f MiB (target < 700 MiB) %s\n", n, s, s / g, k / 1024, (k / 1024 < 700 ? "ok" : "MISSED")
  }'
}

echo "bench: generating $frames frames of $channels channels ($gib GiB) in $work"
"$seqgen" "$work/show.fseq" --compression none --frames "$frames" --channels "$channels"
run "none -> zstd" "$sevrin" -i "$work/show.fseq" -o "$work/show.zstd.fseq" -c zstd
run "none -> zstd, -f 2.2" "$sevrin" -i "$work/show.fseq" -o "$work/show.22.fseq" -c zstd -f 2.2
# The source goes first, so the space of one large file is enough.
rm -f "$work/show.fseq"
run "zstd -> none, to /dev/null" "$sevrin" -i "$work/show.zstd.fseq" -o /dev/null -c none
sync
run "zstd -> none" "$sevrin" -i "$work/show.zstd.fseq" -o "$work/back.fseq" -c none
rm -f "$work/back.fseq"
sync
run "dd, as many bytes" dd if=/dev/zero of="$work/zeros" bs=1M count=$(( frames * channels / 1048576 ))
