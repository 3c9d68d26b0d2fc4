#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer included) in a folder of their own, makes their
# seed corpora with our own generator (built in the same folder) plus the kept
# regression inputs, and runs every target for the given number of seconds
# (default 60). Fails when a fuzzer ends with an error or leaves a finding;
# findings and each fuzzer's log are left in the folder's findings/. Then
# every input kept for fuzz_open_sequence is run once more in a build without
# the sanitizers (the folder's cost/), each in a process of its own: none may
# cost more than 2 s or 256 MiB to open, report and read.
#
#   tools/fuzz.sh [SECONDS]        FUZZ_BUILD_DIR chooses the folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=${FUZZ_BUILD_DIR:-build-fuzz}
bash tools/setup.sh
CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DTESSALY_FUZZ=ON \
    -DTESSALY_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" --target fuzz_targets seqgen

corpus=$out/corpus
findings=$out/findings
rm -rf "$corpus" "$findings"
mkdir -p "$corpus/sequence" "$corpus/answer" "$findings"
bash tools/make-fuzz-corpus.sh "$out/tools/seqgen/seqgen" "$corpus/sequence" "$corpus/answer"
kept=tests/fuzz_regressions/inputs
for kind in sequence answer; do
    if [ -d "$kept/$kind" ]; then
        cp "$kept/$kind"/* "$corpus/$kind"/ 2>/dev/null || true
    fi
done

has_findings() {
    [ -n "$(find "$1" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' \
        -o -name 'oom-*' -o -name 'timeout-*' \) -print -quit)" ]
}

run() {
    local target=$1 seeds=$2
    local artifacts=$findings/$target log=$findings/$target.log status=0
    echo "fuzz: $target for ${seconds}s"
    mkdir -p "$artifacts" "$corpus/$target"
    cp "$seeds"/* "$corpus/$target"/
    "$out/fuzz/$target" -max_total_time="$seconds" -max_len=16384 -timeout=20 \
        -rss_limit_mb=2048 -malloc_limit_mb=4400 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus/$target" >"$log" 2>&1 || status=$?
    grep -E '^(stat::number_of_executed_units|SUMMARY|==[0-9]+==ERROR)' "$log" || true
    if [ "$status" -ne 0 ] || has_findings "$artifacts"; then
        echo "fuzz: $target failed (status $status); its log ends:"
        tail -n 30 "$log"
        ls "$artifacts"
        return 1
    fi
}

# The goal for small inputs is that of a normal build, which the sanitizers'
# own time and memory would hide. libFuzzer looks at the memory only once a
# second, so each run's peak is taken from time(1) instead, less what the
# fuzzing program itself takes for an empty input.
cost_replay() {
    local target=fuzz_open_sequence plain=$out/cost log=$findings/cost.log
    local costs=$findings/cost.txt
    CC=clang CXX=clang++ cmake -S . -B "$plain" -G Ninja -DTESSALY_FUZZ=ON \
        -DTESSALY_FUZZ_SANITIZERS= -DTESSALY_BUILD_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$plain" --target "$target"
    echo "fuzz: cost of the $(find "$corpus/$target" -type f | wc -l) kept inputs of $target"
    mkdir -p "$findings/cost"
    : >"$costs"
    local empty=$findings/cost/empty base
    : >"$empty"
    base=$(/usr/bin/time -f '%M' "$plain/fuzz/$target" "$empty" 2>&1 >/dev/null | tail -n 1)
    rm -f "$empty"
    local status=0
    find "$corpus/$target" -type f -print0 |
        xargs -0 -n 1 -P "$(nproc)" /usr/bin/time -a -o "$costs" -f '%M %e %C' \
            "$plain/fuzz/$target" -timeout=2 -malloc_limit_mb=4400 \
            -artifact_prefix="$findings/cost/" >"$log" 2>&1 || status=$?
    # peak KiB, seconds, command line
    if ! awk -v base="$base" '$1 - base > 262144 || $2 > 2 {
              print "fuzz: over 2 s or 256 MiB: " $0; over = 1 } END { exit over }' "$costs" ||
        [ "$status" -ne 0 ]; then
        echo "fuzz: an input of $target costs more than 2 s or 256 MiB (status $status)"
        grep -E 'ERROR|SUMMARY' "$log" | tail -n 20 || true
        return 1
    fi
    sort -n "$costs" | tail -n 1 | awk -v base="$base" '{
        printf "fuzz: the costliest took %.0f MiB (beyond the %.0f MiB of an empty input) and %s s\n",
               ($1 - base) / 1024, base / 1024, $2 }'
}

status=0
run fuzz_open_sequence "$corpus/sequence" || status=1
run fuzz_convert "$corpus/sequence" || status=1
if [ -x "$out/fuzz/fuzz_client_answer" ]; then
    run fuzz_client_answer "$corpus/answer" || status=1
fi
cost_replay || status=1
exit $status
