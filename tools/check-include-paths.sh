#!/usr/bin/env bash
# Fails when a source of the modules names a header by a path that climbs out
# of a folder ("../..."): the include roots keep each module's internals its
# own, and a relative climb would reach past them.
set -u
cd "$(dirname "$0")/.."
found="$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]*\.\.[/\\]' \
  --include='*.h' --include='*.cpp' sequence_file converter automation_client http_transport)"
if [ -n "$found" ]; then
  echo "check-include-paths: includes that climb out of a folder:"
  echo "$found"
  exit 1
fi
echo "check-include-paths: ok"
