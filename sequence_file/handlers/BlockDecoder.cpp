/*
 * Defaults for a decoder: no late damage, decoding only as far as asked, failed allocations passed
 * over.
 */
#include "sequence_file/handlers/BlockDecoder.h"

BlockDecoder::~BlockDecoder() = default;

const char* BlockDecoder::finish(uint64_t) {
    return nullptr;
}

bool BlockDecoder::decodesWholeBlocks() const {
    return false;
}

void BlockDecoder::allocationFailed(bool) {}
