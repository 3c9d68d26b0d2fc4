#include "handlers/BlockDecoder.h"

namespace sequence_file::detail {

BlockDecoder::~BlockDecoder() = default;

const char* BlockDecoder::finish(uint64_t) {
    return nullptr;
}

bool BlockDecoder::decodesWholeBlocks() const {
    return false;
}

void BlockDecoder::allocationFailed(bool) {}

std::unique_ptr<BlockDecoder> BlockDecoder::another() const {
    return nullptr;
}

uint64_t BlockDecoder::unseenBound(uint64_t) const {
    return UINT64_MAX;
}

} // namespace sequence_file::detail
