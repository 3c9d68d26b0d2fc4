#!/usr/bin/env bash
# Conversion speed of sevrin against the standard tools on the same bytes.
#
# Makes a realistic sequence of about 1 GiB with seqgen (RGB pixel effects
# with idle stretches), then times, in the same run:
#   uncompressed -> zstd   (sevrin -c zstd)   against  zstd -T0 -3 on the raw bytes
#   zstd -> uncompressed   (sevrin -c none)   against  zstd -d into a file
#   uncompressed -> zlib   (sevrin -c zlib)   against  gzip -3 on the raw bytes
# Each command runs three times; the fastest run counts. Prints the times, the
# ratio sevrin/tool, the target and the peak memory of every command.
# With DRIVER (bench/convert_driver) it also times zstd -> uncompressed with
# the reader declared in order (read-ahead on decode threads).
#
# usage: compression_bench.sh SEVRIN SEQGEN [DRIVER] [FRAMES] [CHANNELS] [SEVRIN OPTIONS...]
set -euo pipefail

sevrin="$1"
seqgen="$2"
driver="${3:-}"
frames="${4:-21000}"
channels="${5:-51000}"
shift $(( $# < 5 ? $# : 5 ))
extra=("$@")

work="$(mktemp -d "${TMPDIR:-/tmp}/tessaly-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Runs a command three times; sets best (seconds) and peak (KiB) from the fastest
# run. The output (set in out before the call) is removed before each
# run, so no tool pays for replacing an existing file.
measure() {
  best="" peak=""
  for _ in 1 2 3; do
    rm -f "$out"
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
      cat "$work/err" >&2
      echo "bench: command failed: $*" >&2
      exit 1
    }
    read -r seconds kib <"$work/time"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best="$seconds" peak="$kib"
    fi
  done
}

report() { # name sevrin-seconds sevrin-kib tool-name tool-seconds tool-kib target
  awk -v n="$1" -v s="$2" -v sk="$3" -v t="$4" -v ts="$5" -v tk="$6" -v g="$7" 'BEGIN {
    r = ts > 0 ? s / ts : 0
    printf "%-22s sevrin %7.2f s %6.0f MiB | %-12s %7.2f s %6.0f MiB | ratio %5.2f (target <= %s) %s\n",
      n, s, sk / 1024, t, ts, tk / 1024, r, g, (r <= g ? "ok" : "MISSED")
  }'
}

echo "bench: generating $frames frames of $channels channels in $work"
"$seqgen" "$work/show.fseq" --compression none --frames "$frames" --channels "$channels"
"$seqgen" "$work/show.raw" --raw --frames "$frames" --channels "$channels"
ls -l "$work/show.fseq" "$work/show.raw" | awk '{ printf "bench: %s %.0f MiB\n", $9, $5 / 1048576 }'

out="$work/out.zstd.fseq"
measure "$sevrin" -i "$work/show.fseq" -o "$work/out.zstd.fseq" -c zstd -l 3 "${extra[@]}"
s_zw=$best s_zwm=$peak
out="$work/show.raw.zst"
measure zstd -q -f -T0 -3 "$work/show.raw" -o "$work/show.raw.zst"
t_zw=$best t_zwm=$peak

out="$work/out.none.fseq"
measure "$sevrin" -i "$work/out.zstd.fseq" -o "$work/out.none.fseq" -c none "${extra[@]}"
s_zr=$best s_zrm=$peak
out="$work/show.raw.out"
measure zstd -q -f -d "$work/show.raw.zst" -o "$work/show.raw.out"
t_zr=$best t_zrm=$peak

if [ -n "$driver" ]; then
  out="$work/out.none.fseq"
  measure "$driver" "$work/out.zstd.fseq" "$work/out.none.fseq" --in-order
  d_zr=$best d_zrm=$peak
fi

out="$work/out.zlib.fseq"
measure "$sevrin" -i "$work/show.fseq" -o "$work/out.zlib.fseq" -c zlib -l 3 "${extra[@]}"
s_gw=$best s_gwm=$peak
out="$work/show.raw.gz"
measure sh -c "gzip -3 -c '$work/show.raw' > '$work/show.raw.gz'"
t_gw=$best t_gwm=$peak

ls -l "$work"/out.zstd.fseq "$work"/show.raw.zst "$work"/out.zlib.fseq "$work"/show.raw.gz |
  awk '{ printf "bench: %-16s %8.1f MiB\n", substr($9, match($9, /[^\/]*$/)), $5 / 1048576 }'
report "none -> zstd" "$s_zw" "$s_zwm" "zstd -T0 -3" "$t_zw" "$t_zwm" 1.0
report "zstd -> none" "$s_zr" "$s_zrm" "zstd -d" "$t_zr" "$t_zrm" 1.3
[ -z "$driver" ] || report "zstd -> none, in order" "$d_zr" "$d_zrm" "zstd -d" "$t_zr" "$t_zrm" 1.3
report "none -> zlib" "$s_gw" "$s_gwm" "gzip -3" "$t_gw" "$t_gwm" 1.15
awk -v a="$s_zwm" -v b="$s_zrm" -v c="$s_gwm" 'BEGIN {
  m = a; if (b > m) m = b; if (c > m) m = c
  printf "sevrin peak memory %.0f MiB (target < 700 MiB) %s\n", m / 1024, (m / 1024 < 700 ? "ok" : "MISSED")
}'
