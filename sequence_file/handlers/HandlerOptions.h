#pragma once

#include <cstdint>
#include <functional>

namespace sequence_file::detail {

// How a handler plans its work, fixed when the file is made: the defaults
// are the library's own; tests and tools that must see a large machine's or
// a large file's behaviour on small ones set others, and tests a fault.
struct HandlerOptions {
    // Sequential reading holds at most this much of a decoded block.
    static constexpr uint64_t kMaxDecodedWindow = 67108864;
    // Blocks larger than this are streamed even with several processors.
    static constexpr uint64_t kMaxParallelBlock = 167772160;
    // Blocks in flight on the workers hold at most this much at once.
    static constexpr uint64_t kMaxBytesInFlight = 536870912;
    // Blocks larger than this are compressed in pieces, so that every
    // worker can take one within that budget.
    static constexpr uint64_t kMinPiecedBlock = 16777216;
    // Such blocks are fed this much input at a time: whole frames read from
    // their source, or pieces of a block handed over.
    static constexpr uint64_t kPieceBytes = 2097152;
    // The block table stores a block's compressed length in 32 bits.
    static constexpr uint64_t kMaxBlockLength = UINT32_MAX;

    // The processors to plan for: more than one gives the writer its
    // blocks in flight and the reader its decode threads. 0: those the
    // process may use.
    unsigned threads = 0;
    uint64_t maxParallelBlock = kMaxParallelBlock;
    uint64_t maxBytesInFlight = kMaxBytesInFlight;
    uint64_t minPiecedBlock = kMinPiecedBlock;
    uint64_t pieceBytes = kPieceBytes;
    // The longest compressed block the table may describe.
    uint64_t maxBlockLength = kMaxBlockLength;
    uint64_t maxDecodedWindow = kMaxDecodedWindow;
    // The entries of the block table a compressing writer reserves, whatever
    // its frames need (the last block takes the frames beyond them); 0: as
    // many as it plans blocks for within the header's limit.
    uint32_t tableEntries = 0;
    // Run before each frame a handler reads, on the reading thread; what it
    // throws is thrown by the read. Tests make it throw to see what the file
    // makes of a handler that fails.
    std::function<void(uint32_t frame)> beforeFrameRead;

    // threads, or the processors the process may use when it is 0.
    unsigned plannedThreads() const;
};

} // namespace sequence_file::detail
