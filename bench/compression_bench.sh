#!/usr/bin/env bash
# Conversion speed and memory of sevrin against the standard tools on the same bytes.
#
# Makes a realistic sequence of about 1 GiB with seqgen (RGB pixel effects
# with idle stretches) and its channel bytes alone, then times side by side,
# round after round (RUNS rounds, default 3, every command once per round):
#   none -> zstd, -f 2.0        against  zstd -T0 -3 on the channel bytes
#   none -> zstd, -f 2.2        against  zstd -T0 -3
#   none -> zlib                against  pigz -3
#   none -> none, new name      against  cat into a new file
#   none -> none, existing file against  dd conv=fsync into a new name, then mv
#     (sevrin syncs a file that replaces another before its rename, so the
#     tool does the same; the pair writes over what the zlib and pigz runs of
#     the round just wrote, so it shows what replacing a fresh file costs)
#   zstd -> none                against  zstd -d
#   zstd -> none, in order      against  zstd -d   (with DRIVER: read-ahead threads)
#   zlib -> none                against  pigz -d
# and prints for each the medians, the ratio sevrin/tool against its target,
# and the peak memory. A last case writes a small show of 16 M channels at
# level 22, where the compressors of the workers, not the blocks, make the
# memory. The last line counts the targets met; the exit status is 0 either
# way (only a command that fails ends the run with 1). CPUS=0,1 runs every
# command, ours and the tools', on those CPUs only (taskset), for the figures
# of a smaller machine. PROFILE=1 then records every sevrin command once with
# perf and prints where its time goes. WINE_SEVRIN=path/to/sevrin.exe adds the
# Windows build under Wine (wine64, one persistent server in a prefix of the
# bench's own, or WINEPREFIX) for none -> zstd and zstd -> none, less Wine's
# start-up of the program (the median of a --version run), against the Linux
# build's time (each Windows command runs next to its Linux twin, first in
# every other round), and checks that both builds write the same bytes.
#
# usage: compression_bench.sh SEVRIN SEQGEN [DRIVER] [FRAMES] [CHANNELS] [SEVRIN OPTIONS...]
set -euo pipefail

sevrin="$1"
seqgen="$2"
driver="${3:-}"
frames="${4:-21000}"
channels="${5:-51000}"
shift $(($# < 5 ? $# : 5))
extra=("$@")
runs="${RUNS:-3}"
[ "$runs" -ge 3 ] || runs=3

# The tools to compare with, from the distribution's packages.
missing=()
for pair in zstd:zstd pigz:pigz /usr/bin/time:time taskset:util-linux; do
  command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench: installing ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
  else
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tessaly-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

declare -A cmd out keep times peak ours bytes twin
order=()
pin=()
[ -z "${CPUS:-}" ] || pin=(taskset -c "$CPUS")
met=0 targets=0

# case ID OUTPUT new|feed|same COMMAND...: OUTPUT is removed before a "new"
# or "feed" run and after a "new" or "same" one, so a "same" run writes over
# what the "feed" run before it left, and the work folder holds few outputs.
case_() {
  local id="$1"
  out[$id]="$2" keep[$id]="$3"
  shift 3
  cmd[$id]="$(printf '%q ' "${pin[@]}" "$@")"
  times[$id]="" peak[$id]=0 ours[$id]=0
  [ "$1" != "$sevrin" ] && [ "$1" != "$driver" ] || ours[$id]=1
  order+=("$id")
}

run_once() {
  local id="$1" seconds kib
  [ "${keep[$id]}" = same ] || rm -f "${out[$id]}"
  sync # what earlier commands left to write back is not this one's cost
  /usr/bin/time -f '%e %M' -o "$work/time" sh -c "${cmd[$id]}" >/dev/null 2>"$work/err" || {
    cat "$work/err" >&2
    echo "bench: command failed: ${cmd[$id]}" >&2
    exit 1
  }
  read -r seconds kib <"$work/time"
  bytes[$id]=$(stat -c %s "${out[$id]}" 2>/dev/null || echo 0)
  [ "${keep[$id]}" = feed ] || rm -f "${out[$id]}"
  times[$id]+="$seconds "
  [ "$kib" -le "${peak[$id]}" ] || peak[$id]=$kib
}

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

report() { # title sevrin-id tool-title tool-id target
  local s t
  s=$(median "${times[$2]}") t=$(median "${times[$4]}")
  awk -v n="$1" -v s="$s" -v sk="${peak[$2]}" -v t="$3" -v ts="$t" -v tk="${peak[$4]}" -v g="$5" 'BEGIN {
    r = ts > 0 ? s / ts : 0
    printf "%-28s %6.2f s %5.0f MiB | %-18s %6.2f s %5.0f MiB | ratio %5.2f (target <= %s) %s\n",
      n, s, sk / 1024, t, ts, tk / 1024, r, g, (r <= g ? "ok" : "MISSED")
  }' | tee "$work/line"
  count_target
}

count_target() { # after a line that ends in "ok" or "MISSED"
  targets=$((targets + 1))
  grep -q ' ok$' "$work/line" && met=$((met + 1)) || true
}

wine_cases() {
  [ -n "${WINE_SEVRIN:-}" ] || return 0
  export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$work/wine}"
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver -p
  trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
  /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1 || true
  local wsevrin=(/usr/lib/wine/wine64 "$WINE_SEVRIN")
  # The program takes "/" for an option prefix: Wine's drive Z: names the same files.
  winName() { printf 'Z:%s' "${1//\//\\}"; }
  case_ winStart "$w/none" new "${wsevrin[@]}" --version
  twin[zstd20]=winZstd20 twin[unzstd]=winUnzstd
  case_ winZstd20 "$w/win.zstd.fseq" new "${wsevrin[@]}" -i "$(winName "$w/show.fseq")" -o "$(winName "$w/win.zstd.fseq")" -c zstd -l 3 -f 2.0 "${extra[@]}"
  case_ winUnzstd "$w/win.back.fseq" new "${wsevrin[@]}" -i "$(winName "$w/source.zstd.fseq")" -o "$(winName "$w/win.back.fseq")" -c none "${extra[@]}"
}

wine_report() { # title windows-id linux-id target
  local s t u
  s=$(median "${times[$2]}") t=$(median "${times[$3]}") u=$(median "${times[winStart]}")
  awk -v n="$1" -v s="$s" -v u="$u" -v t="$t" -v g="$4" 'BEGIN {
    w = s - u; r = t > 0 ? w / t : 0
    printf "%-28s %6.2f s (%.2f s less %.2f s start-up) | Linux build %6.2f s | ratio %5.2f (target <= %s) %s\n",
      n, w, s, u, t, r, g, (r <= g ? "ok" : "MISSED")
  }' | tee "$work/line"
  count_target
}

wine_same_bytes() { # title linux-command windows-command linux-out windows-out
  eval "$2" >/dev/null 2>&1 && eval "$3" >/dev/null 2>&1 || { echo "bench: $1: a command failed" >&2; exit 1; }
  if cmp -s "$4" "$5"; then echo "$1: the same bytes as the Linux build's"; else echo "$1: bytes DIFFER from the Linux build's"; fi
  rm -f "$4" "$5"
}

echo "bench: generating $frames frames of $channels channels in $work"
"$seqgen" "$work/show.fseq" --compression none --frames "$frames" --channels "$channels" >/dev/null
"$seqgen" "$work/show.raw" --raw --frames "$frames" --channels "$channels" >/dev/null
ls -l "$work/show.fseq" "$work/show.raw" | awk '{ printf "bench: %s %.0f MiB\n", $9, $5 / 1048576 }'
"$sevrin" -i "$work/show.fseq" -o "$work/source.zstd.fseq" -c zstd -l 3 "${extra[@]}" >/dev/null
zstd -q -f -T0 -3 "$work/show.raw" -o "$work/source.raw.zst"
"$sevrin" -i "$work/show.fseq" -o "$work/source.zlib.fseq" -c zlib -l 3 "${extra[@]}" >/dev/null
pigz -3 -c "$work/show.raw" >"$work/source.raw.gz"

s=("$sevrin") w=$work
case_ zstd20 "$w/out.zstd.fseq" new "${s[@]}" -i "$w/show.fseq" -o "$w/out.zstd.fseq" -c zstd -l 3 -f 2.0 "${extra[@]}"
case_ zstd22 "$w/out.zstd22.fseq" new "${s[@]}" -i "$w/show.fseq" -o "$w/out.zstd22.fseq" -c zstd -l 3 -f 2.2 "${extra[@]}"
case_ zstdT "$w/out.raw.zst" new zstd -q -f -T0 -3 "$w/show.raw" -o "$w/out.raw.zst"
case_ zlib "$w/dest.fseq" feed "${s[@]}" -i "$w/show.fseq" -o "$w/dest.fseq" -c zlib -l 3 "${extra[@]}"
case_ pigz "$w/dest.raw" feed sh -c "pigz -3 -c '$w/show.raw' > '$w/dest.raw'"
case_ copySame "$w/dest.fseq" same "${s[@]}" -i "$w/show.fseq" -o "$w/dest.fseq" -c none "${extra[@]}"
case_ ddSame "$w/dest.raw" same sh -c "dd if='$w/show.fseq' of='$w/dest.raw.new' bs=1M conv=fsync status=none && mv '$w/dest.raw.new' '$w/dest.raw'"
case_ copyNew "$w/copy.fseq" new "${s[@]}" -i "$w/show.fseq" -o "$w/copy.fseq" -c none "${extra[@]}"
case_ catNew "$w/copy.raw" new sh -c "cat '$w/show.fseq' > '$w/copy.raw'"
case_ unzstd "$w/back.fseq" new "${s[@]}" -i "$w/source.zstd.fseq" -o "$w/back.fseq" -c none "${extra[@]}"
case_ zstdD "$w/back.raw" new zstd -q -f -d "$w/source.raw.zst" -o "$w/back.raw"
if [ -n "$driver" ]; then
  case_ unzstdOrder "$w/back.fseq" new "$driver" "$w/source.zstd.fseq" "$w/back.fseq" --in-order
fi
case_ unzlib "$w/back.fseq" new "${s[@]}" -i "$w/source.zlib.fseq" -o "$w/back.fseq" -c none "${extra[@]}"
case_ pigzD "$w/back.raw" new sh -c "pigz -d -c '$w/source.raw.gz' > '$w/back.raw'"

wine_cases

echo "bench: $runs rounds of ${#order[@]} commands; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# A Windows case runs next to its Linux twin, first in every other round:
# what the machine does with the memory that the commands before freed (a
# virtual machine may have handed it back to its host, and taking it again
# costs the next large writer) then falls on both alike, not on whichever
# comes after the deletions of a whole round.
windowsCase() { local id; for id in "${twin[@]}"; do [ "$id" != "$1" ] || return 0; done; return 1; }
for ((round = 1; round <= runs; round++)); do
  for id in "${order[@]}"; do
    if windowsCase "$id"; then
      continue
    elif [ -z "${twin[$id]:-}" ]; then
      run_once "$id"
    elif ((round % 2)); then
      run_once "$id"
      run_once "${twin[$id]}"
    else
      run_once "${twin[$id]}"
      run_once "$id"
    fi
  done
done
echo "bench: load after: $(cut -d' ' -f1-3 /proc/loadavg)"

for id in zstd20 zstd22 zstdT zlib pigz; do
  awk -v n="$id" -v b="${bytes[$id]}" 'BEGIN { printf "bench: %-8s wrote %8.1f MiB\n", n, b / 1048576 }'
done
report "none -> zstd, -f 2.0" zstd20 "zstd -T0 -3" zstdT 0.3
report "none -> zstd, -f 2.2" zstd22 "zstd -T0 -3" zstdT 0.3
report "none -> zlib" zlib "pigz -3" pigz 0.4
report "none -> none, new name" copyNew "cat, new name" catNew 1.0
report "none -> none, existing file" copySame "dd conv=fsync + mv" ddSame 1.2
report "zstd -> none" unzstd "zstd -d" zstdD 0.5
[ -z "$driver" ] || report "zstd -> none, in order" unzstdOrder "zstd -d" zstdD 0.5
report "zlib -> none" unzlib "pigz -d" pigzD 0.5
if [ -n "${WINE_SEVRIN:-}" ]; then
  wine_report "Windows none -> zstd, -f 2.0" winZstd20 zstd20 1.3
  wine_report "Windows zstd -> none" winUnzstd unzstd 1.2
  wine_same_bytes "Windows none -> zstd" "${cmd[zstd20]}" "${cmd[winZstd20]}" "$w/out.zstd.fseq" "$w/win.zstd.fseq"
  wine_same_bytes "Windows zstd -> none" "${cmd[unzstd]}" "${cmd[winUnzstd]}" "$w/back.fseq" "$w/win.back.fseq"
fi
for id in "${order[@]}"; do
  echo "bench: $id runs: ${times[$id]}"
done

# 16 M channels a frame: every block in flight is one or a few frames, and
# at level 22 each worker's compressor is far larger than its block.
big=16777215 # the most one sparse range holds
"$seqgen" "$w/wide.fseq" --compression none --frames "${WIDE_FRAMES:-26}" --channels "$big" >/dev/null
case_ wide "$w/wide.zstd.fseq" new "${s[@]}" -i "$w/wide.fseq" -o "$w/wide.zstd.fseq" -c zstd -l 22 "${extra[@]}"
run_once wide
awk -v s="${times[wide]}" -v k="${peak[wide]}" -v b="$(stat -c %s "$w/wide.fseq")" 'BEGIN {
  printf "%-28s %6.2f s %5.0f MiB (a %.0f MiB show)\n", "16 M channels, -l 22", s, k / 1024, b / 1048576
}'
rm -f "$w/wide.fseq"

peakAll=0
for id in "${order[@]}"; do
  [ "${ours[$id]}" = 0 ] || [ "${peak[$id]}" -le "$peakAll" ] || peakAll=${peak[$id]}
done
awk -v m="$peakAll" 'BEGIN {
  printf "sevrin peak memory %.0f MiB (target <= 700 MiB) %s\n", m / 1024, (m / 1024 <= 700 ? "ok" : "MISSED")
}' | tee "$work/line"
count_target

if [ "${PROFILE:-0}" = 1 ]; then
  command -v perf >/dev/null || {
    echo "bench: perf is missing (Debian package linux-perf)" >&2
    exit 1
  }
  for id in "${order[@]}"; do
    [ "${ours[$id]}" = 1 ] || continue
    [ "$id" != wide ] || continue
    echo "bench: profile of $id"
    perf record -q -o "$work/perf.data" -- sh -c "${cmd[$id]}" >/dev/null 2>&1
    rm -f "${out[$id]}"
    perf report -i "$work/perf.data" --stdio --sort comm,dso,symbol 2>/dev/null |
      grep -E '^ +[0-9]' | sed 's/ *$//' | cut -c1-120 | head -n 12 || true # head ends the pipe early
  done
fi
echo "$met of $targets targets met${CPUS:+ (on CPUs $CPUS)}"
