#include "handlers/BlockCodec.h"

namespace sequence_file::detail {

// Out of line, so that the classes' tables of virtual functions have one home.
BlockCodec::Compressor::~Compressor() = default;

BlockCodec::~BlockCodec() = default;

// Codecs compress whole blocks unless they say otherwise; the writer asks
// for pieces only of those that do.
bool BlockCodec::compressesInPieces() const {
    return false;
}

uint64_t BlockCodec::pieceCompressorMemory(int, uint64_t) const {
    return 0;
}

uint64_t BlockCodec::outputBound(uint64_t blockBytes) const {
    return blockBytes;
}

size_t BlockCodec::compressPieces(Compressor&, uint64_t, const NextPiece&, const GrowOutput&, int,
                                  uint32_t, HeapBuffer&) const {
    return 0;
}

} // namespace sequence_file::detail
