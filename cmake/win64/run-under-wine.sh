#!/usr/bin/env bash
# Runs one Windows test program under Wine for ctest and the test discovery.
#
#   run-under-wine.sh WINE [ARGUMENT...]
#
# Wine itself, rarely, fails to start a program when many start at once: it
# ends within milliseconds, before the program's main has printed a line. Such
# a start is tried again, and said on standard error below what Wine printed.
# A program that started (a test program prints before it runs a test) is
# never run a second time, whatever its result. Output is passed on as it
# comes, so a run that ctest ends for taking too long still shows it.
set -u

out=$(mktemp)
trap 'rm -f "$out"' EXIT

status=0
for attempt in 1 2 3; do
  "$@" | tee "$out"
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ] || [ -s "$out" ]; then
    break
  fi
  printf 'run-under-wine: the program did not start (attempt %d, status %d)\n' \
    "$attempt" "$status" >&2
done
exit "$status"
