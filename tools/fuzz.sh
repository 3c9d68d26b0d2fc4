#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer included) in a folder of their own, makes their
# seed corpora with our own generator (built in the same folder) plus the kept
# regression inputs, and runs every target for the given number of seconds
# (default 60). Fails when a fuzzer ends with an error or leaves a finding;
# findings and each fuzzer's log are left in the folder's findings/.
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

status=0
run fuzz_open_sequence "$corpus/sequence" || status=1
run fuzz_convert "$corpus/sequence" || status=1
if [ -x "$out/fuzz/fuzz_client_answer" ]; then
    run fuzz_client_answer "$corpus/answer" || status=1
fi
exit $status
