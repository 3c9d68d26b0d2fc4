#!/usr/bin/env bash
# Seed corpora for the fuzz targets, made by our own generator: every layout
# the writers produce, small enough for the fuzzer, plus damaged copies.
#   make-fuzz-corpus.sh SEQGEN SEQUENCE_DIR ANSWER_DIR
set -euo pipefail
seqgen=$1 seq=$2 answers=$3
mkdir -p "$seq" "$answers"
gen() { local name=$1; shift; "$seqgen" "$seq/$name.fseq" --frames 30 --channels 24 "$@" >/dev/null; }
gen v1 --version 1
gen v2-none --compression none
gen v2-sparse --compression none --range 0+6 --range 12+9
gen v2-zstd --compression zstd
gen v2-zstd-sparse --compression zstd --range 3+10
gen v2-zlib --compression zlib
gen v2-zlib-minor1 --compression zlib --minor 1
ranges=()
for i in $(seq 0 299); do ranges+=(--range "$((i * 2))+1"); done
"$seqgen" "$seq/v2-3-300-ranges.fseq" --frames 3 --channels 600 --compression none --minor 3 \
    "${ranges[@]}" >/dev/null
# ESEQ: 20-byte header, 8 channels, stored range from channel 1, 3 frames.
printf 'ESEQ\0\0\0\0\x08\0\0\0\x01\0\0\0\x08\0\0\0' >"$seq/eseq.fseq"
for i in 0 1 2; do printf '\x10\x20\x30\x40\x50\x60\x70\x80' >>"$seq/eseq.fseq"; done
# Damaged copies: cut in the middle of the data, and a flipped byte in a block.
for f in v2-zstd v2-zlib v1 v2-none; do
    size=$(stat -c %s "$seq/$f.fseq")
    head -c $((size * 2 / 3)) "$seq/$f.fseq" >"$seq/$f-truncated.fseq"
    cp "$seq/$f.fseq" "$seq/$f-flipped.fseq"
    printf '\xff' | dd of="$seq/$f-flipped.fseq" bs=1 seek=$((size - 20)) conv=notrunc status=none
done

i=0
while IFS= read -r line; do
    printf '%s' "$line" >"$answers/answer-$i"
    i=$((i + 1))
done <<'ANSWERS'
{"res":200,"msg":"ok"}
{"res":200,"msg":"50% & more","count":3,"big":18446744073709551615,"neg":-5}
{"msg":"done"}
{}
{"res":"200"}
{"res":200.7,"data":{"a":1},"ok":true,"t":1.5,"n":null,"list":[1,"x"]}
[1,2,3]
null
"text"
 {"res":404,"msg":"line\nbreak"}
{"cmd":"startTessaly","ifNotRunning":"true","v":"%P1%P2"}
ANSWERS
