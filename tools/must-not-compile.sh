#!/usr/bin/env bash
# Programs that must not compile. Each line of USES (blank lines and lines
# starting with // aside) is one program: PRELUDE, then that line. Each is
# compiled from the current folder, as a source lying there would be, by the
# command after --, which reads the program from standard input; every one
# must fail. CONTROL, compiled by the same command, must not fail, so that a
# failure is the line's own and not the command's.
#
#   tools/must-not-compile.sh CONTROL PRELUDE USES -- COMPILER ARGUMENTS...
set -euo pipefail

usage() {
  echo "usage: $0 CONTROL PRELUDE USES -- COMPILER ARGUMENTS..." >&2
  exit 2
}
[ $# -ge 5 ] && [ "$4" = -- ] || usage
control=$1
prelude=$2
uses=$3
shift 4

compiles() { "$@" -x c++ - >/dev/null 2>&1; }

compiles "$@" <"$control" || {
  echo "must-not-compile: $control does not compile alone:" >&2
  "$@" -x c++ - <"$control" >&2 || true
  exit 1
}
checked=0
failed=0
while IFS= read -r use; do
  case $use in
  '' | //*) continue ;;
  esac
  checked=$((checked + 1))
  if printf '%s\n%s\n' "$prelude" "$use" | compiles "$@"; then
    echo "must-not-compile: compiles: $use" >&2
    failed=$((failed + 1))
  fi
done <"$uses"
[ "$checked" -gt 0 ] || {
  echo "must-not-compile: $uses holds no program" >&2
  exit 1
}
[ "$failed" -eq 0 ] || exit 1
echo "must-not-compile: none of the $checked programs of $uses compiles"
