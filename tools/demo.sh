#!/usr/bin/env bash
# Installs the dependencies, builds, makes a demo sequence and converts it a
# few ways, showing each file's header before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target sevrin seqgen

sevrin=build/converter/sevrin
mkdir -p demo
header() { "$sevrin" -i "$1" -j | grep '^{'; }

echo "== demo sequence: 600 frames of 1536 channels (512 RGB pixels), version 2, uncompressed"
build/tools/seqgen/seqgen demo/show.fseq --version 2 --compression none --frames 600 --channels 1536 --step 25
header demo/show.fseq

echo "== compressed with zstd (the default)"
"$sevrin" -i demo/show.fseq -o demo/show-zstd.fseq >/dev/null
header demo/show-zstd.fseq

echo "== channels 1-300 and 1201+36 of the zstd file as a sparse version 2.2 file with zlib"
"$sevrin" -i demo/show-zstd.fseq -o demo/part.fseq -c zlib -f 2.2 -r 1-300 -r 1201+36 >/dev/null
header demo/part.fseq

echo "== the same channels as a version 1 file: 336 channels packed in the order given"
"$sevrin" -i demo/part.fseq -o demo/part-v1.fseq -f 1 -r 1-300 -r 1201+36 >/dev/null
header demo/part-v1.fseq
ls -l demo
