#pragma once

#include <cstdint>

namespace sequence_file::detail {

// The block counters of a compressed handler, which its block writer and
// block reader work on: the handler keeps them, so that they stay where its
// callers find them.
struct BlockCounters {
    uint32_t& framesPerBlock;
    uint32_t& framesInBlock;
    // The block being written, or the block loaded for reading.
    uint32_t& curBlock;
    uint32_t& maxBlocks;
};

} // namespace sequence_file::detail
