#!/usr/bin/env bash
# Sanitizer builds for CI: the handler tests under ThreadSanitizer (the
# parallel writer and the read-ahead threads), then the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer. Each build has its own
# folder; any failure ends the script with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1 abort_on_error=1 strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"

configure() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_SANITIZE="$2" >/dev/null
}

echo "sanitize: handler tests under ThreadSanitizer"
configure build-tsan thread
cmake --build build-tsan --target handler_tests
ctest --test-dir build-tsan -R '^handlers\.' --output-on-failure -j "$jobs"

echo "sanitize: whole suite under AddressSanitizer and UndefinedBehaviorSanitizer"
configure build-asan address,undefined
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "sanitize: all passed"
