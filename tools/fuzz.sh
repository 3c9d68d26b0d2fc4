#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer included), makes their seed corpora with our own
# generator, and runs every target for the given number of seconds
# (default 60). Fails on any finding; findings are left in build-fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash tools/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target seqgen >/dev/null
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTESSALY_FUZZ=ON \
    -DTESSALY_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzz_targets

corpus=build-fuzz/corpus
findings=build-fuzz/findings
rm -rf "$corpus" "$findings"
mkdir -p "$corpus/sequence" "$corpus/answer" "$findings"
bash tools/make-fuzz-corpus.sh build/tools/seqgen/seqgen "$corpus/sequence" "$corpus/answer"

run() {
    local target=$1 dir=$2
    echo "fuzz: $target for ${seconds}s"
    mkdir -p "$findings/$target" "$corpus/$target"
    cp -n "$dir"/* "$corpus/$target"/ 2>/dev/null || true
    (cd "$findings/$target" &&
        "../../fuzz/$target" -max_total_time="$seconds" -max_len=16384 -timeout=20 \
            -rss_limit_mb=2048 -malloc_limit_mb=4400 -print_final_stats=1 \
            "../../corpus/$target") 2>&1 | grep -E '^(stat::number_of_executed_units|SUMMARY|==[0-9]+==ERROR)' || true
    if ls "$findings/$target" | grep -qE '^(crash|leak|oom|timeout)-'; then
        echo "fuzz: $target found a problem:"; ls "$findings/$target"
        return 1
    fi
}

status=0
run fuzz_open_sequence "$corpus/sequence" || status=1
run fuzz_convert "$corpus/sequence" || status=1
if [ -x build-fuzz/fuzz/fuzz_client_answer ]; then
    run fuzz_client_answer "$corpus/answer" || status=1
fi
exit $status
