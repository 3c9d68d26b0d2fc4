#!/usr/bin/env bash
# Checks the installation and packaging of a finished build (default: build):
# `cmake --install` into a temporary prefix, the example program built as a
# separate project against the installed library and run on a generated
# file, and the Debian package extracted into a temporary root, where both
# programs must run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "package-check: installing into $work/prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/sevrin bin/cuer share/man/man1/sevrin.1 share/man/man1/cuer.1 \
         share/bash-completion/completions/sevrin share/bash-completion/completions/cuer \
         include/sequence_file/FSEQFile.h lib/cmake/SequenceFile/SequenceFileConfig.cmake; do
  [ -e "$work/prefix/$f" ] || { echo "package-check: $f was not installed"; exit 1; }
done
if [ -e "$work/prefix/include/sequence_file/handlers" ]; then
  echo "package-check: internal handler headers were installed"; exit 1
fi
"$work/prefix/bin/sevrin" --version

echo "package-check: building the example against the installed library"
cmake -S examples/channel_summary -B "$work/example" -G Ninja \
      -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/example" >/dev/null
"$build/tools/seqgen/seqgen" "$work/demo.fseq" --compression zstd --frames 300 --channels 12 >/dev/null
"$work/example/channel_summary" "$work/demo.fseq" | head -n 5

echo "package-check: building the Debian package"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tessaly-tools_*.deb | head -n 1)
dpkg-deb --info "$deb" | grep -E 'Package|Version|Depends'
dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/sevrin" --version
"$work/root/usr/bin/cuer" -h 2>/dev/null >/dev/null
echo "package-check: ok"
