#include "sequence_file/handlers/BlockDecoder.h"

BlockDecoder::~BlockDecoder() = default;

const char* BlockDecoder::finish() {
    return nullptr;
}

bool BlockDecoder::decodesWholeBlocks() const {
    return false;
}

void BlockDecoder::allocationFailed(bool) {}
