#pragma once

#include "handlers/BlockCodec.h"
#include "handlers/BlockCounters.h"
#include "handlers/FrameLayout.h"
#include "handlers/HandlerFile.h"
#include "handlers/HandlerOptions.h"
#include "handlers/HeapBuffer.h"
#include "handlers/PiecedBlockBudget.h"
#include "handlers/SpareObjects.h"
#include "handlers/UninitializedAllocator.h"
#include "handlers/WorkerPool.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace sequence_file::detail {

class StoredFrames;

// Writes the channel data of a compressed file as blocks of frames: block
// sizing and the rules that close a block, gathering frames into blocks,
// the block table.
//
// Whole blocks are handed to the process's workers, one per usable
// processor (none with one: the blocks are then compressed on the caller's
// thread), and the results written in order. Blocks too large for every
// worker to hold one are compressed in pieces within a shared budget
// (PiecedBlockBudget); those too large to hold several in memory stream
// through the codec's compressor.
// What is the compression's own comes from its BlockCodec.
class BlockWriter {
  public:
    // The frames of a block being gathered; it grows by a frame read
    // straight into it without being zero-filled first.
    using BlockBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

    // One block handed to a worker; shared by the job and the writer.
    struct ParallelBlock {
        uint32_t firstFrame = 0;
        uint32_t index = 0;
        int32_t level = 0;
        BlockBytes data;
        // Where the worker reads the block's frames from first, into data,
        // when they were left in their source; else data holds them.
        std::shared_ptr<const StoredFrames> stored;
        uint32_t frames = 0;
        // Channel bytes of the file gathered before this block's first.
        uint64_t gatheredBefore = 0;
        // Filled by the worker; compressedSize 0 after a failure.
        HeapBuffer compressed;
        size_t compressedSize = 0;
    };

    BlockWriter(HandlerFile file, std::unique_ptr<BlockCodec> codec, const HandlerOptions& options,
                BlockCounters counters);
    // A file abandoned halfway: blocks not yet compressed are dropped.
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    uint32_t computeMaxBlocks(int maxBlocks);
    // Whether the open block is complete after a frame was counted into it:
    // framesBefore frames were in it before, blocksBegun blocks (this one
    // included) have been begun.
    bool blockComplete(uint32_t framesBefore, bool firstBlock, uint32_t blocksBegun) const;

    void addFrame(uint32_t frame, const uint8_t* data);
    // Room for the frame at the end of the block being gathered, when blocks
    // are compressed whole and frames are stored whole.
    uint8_t* frameSlot(uint32_t frame);
    // Frames that blocks compressed whole can take as they lie in their
    // source: the worker that compresses a block reads its frames.
    uint32_t addStoredFrames(uint32_t first, uint32_t count,
                             const std::shared_ptr<const StoredFrames>& frames);
    // Closes the last block and writes what is in flight; returns the frames
    // of the last block when it was streamed and closed here, else 0.
    uint32_t finishBlocks();
    void writeBlockTable();

    // Frames go through one streaming compressor, not whole blocks handed
    // to compression in parallel.
    bool streamed() const { return m_writeModeChosen && m_streamWriting; }
    // Blocks handed to compression and not yet written, and their bytes.
    uint64_t blocksInFlight() const { return m_pending.size(); }
    uint64_t bytesInFlight() const { return m_bytesInFlight; }
    // The most blocks compressed at once (0 before the first frame).
    uint64_t parallelBlocks() const {
        return m_writeModeChosen && !m_streamWriting ? m_compressWorkers : 0;
    }
    // The most blocks handed over and not yet written, queued ones included.
    uint64_t blocksInFlightLimit() const {
        return m_writeModeChosen && !m_streamWriting ? m_blocksInFlight : 0;
    }
    // Blocks are compressed in pieces, and the most they held at once.
    bool pieced() const { return m_budget != nullptr; }
    uint64_t piecedBytesPeak() const { return m_budget ? m_budget->peakHeld() : 0; }

  private:
    struct PendingBlock {
        WorkerPool::Ticket ticket;
        std::shared_ptr<ParallelBlock> block;
    };

    void chooseWriteMode();
    // Workers for blocks compressed in pieces, and the budget they share.
    void choosePiecedWorkers(int level, uint64_t blockBytes);
    void addFrameStreaming(uint32_t frame, const uint8_t* data);
    // The stored bytes of the streamed block that begins at firstFrame, as
    // the block rules will close it; kUnknownSize past the frame count.
    uint64_t streamBlockBytes(uint32_t firstFrame, bool firstBlock, uint32_t blocksBegun) const;
    void finishStreamBlock();
    void addFrameParallel(uint32_t frame, const uint8_t* data);
    void addStoredFrame(uint32_t frame, const std::shared_ptr<const StoredFrames>& frames);
    // Reads the block's frames that are still in their source into it, for
    // frames handed over otherwise to follow them.
    void gatherStoredFrames();
    // The oldest resting block buffer may be gathered into again.
    bool restedLongEnough() const;
    void beginParallelBlock(uint32_t frame);
    // Counts a frame into the block being gathered: data is appended, or,
    // when null, was read into the room frameSlot gave at its end.
    void countFrameIntoBlock(const uint8_t* data);
    void dropOpenSlot();
    void submitCurrentBlock();
    // Waits until the block fits beside those in flight, and counts it in.
    void admit(const ParallelBlock& block);
    WorkerPool::Job wholeBlockJob(std::shared_ptr<ParallelBlock> block);
    WorkerPool::Job piecedJob(std::shared_ptr<ParallelBlock> block);
    void drainOldest();
    void writeOut(const uint8_t* data, size_t size);

    HandlerFile m_file;
    FrameLayout m_layout;
    uint32_t& m_framesPerBlock;
    uint32_t& m_framesInBlock;
    uint32_t& m_curBlock;
    uint32_t& m_maxBlocks;
    const unsigned m_hardwareThreads;
    std::unique_ptr<BlockCodec> m_codec;
    uint64_t m_maxParallelBlock;
    const uint64_t m_maxBytesInFlight;
    const uint64_t m_minPiecedBlock;
    const uint64_t m_pieceBytes;
    uint64_t m_maxBlockLength;
    const uint32_t m_tableEntries;
    BlockCodec::Sink m_sink;
    // Chosen at the first frame: true when frames stream through the codec.
    bool m_streamWriting = false;
    bool m_writeModeChosen = false;
    // Parallel writing: at most m_compressWorkers blocks compressed at once,
    // and at most m_blocksInFlight handed over, queued ones included.
    uint32_t m_compressWorkers;
    uint32_t m_blocksInFlight;
    uint32_t m_blocksStarted = 0;
    uint32_t m_blockStartFrame = 0;
    int32_t m_blockLevel = 0;
    uint64_t m_bytesInFlight = 0;
    BlockBytes m_blockData;
    // A block is being gathered (begun by its first frame or by frameSlot).
    bool m_blockBegun = false;
    // frameSlot has put room for a frame at the end of the block.
    bool m_slotOpen = false;
    // Set when the block's frames, all m_framesInBlock of them from its
    // first, are still in this source: the block's bytes are not gathered.
    std::shared_ptr<const StoredFrames> m_blockStored;
    // Buffers of written blocks, kept for later blocks: fresh ones would
    // cost page faults (and unmapping) for every block. A block whose
    // frames a worker read leaves its buffer for the next block at once;
    // those gathered here rest (oldest first, see kBlockReuseDistance).
    BlockBytes m_spareBlockData;
    struct RestingBlock {
        BlockBytes data;
        uint64_t gatheredBefore = 0;
    };
    std::deque<RestingBlock> m_restingBlocks;
    // Channel bytes gathered into blocks so far.
    uint64_t m_bytesGathered = 0;
    // Output buffers of written blocks, one for each block in flight: made
    // afresh, each block's would be allocated by a worker and freed here,
    // and the heap growing and shrinking takes the lock on the address space
    // that every page fault of the workers waits for.
    std::vector<HeapBuffer> m_spareCompressed;
    std::deque<PendingBlock> m_pending;
    // Lengths of the stored pieces of a frame, taken from the first frame;
    // read by the workers once blocks are handed to them.
    BlockCodec::FramePieces m_framePieces;
    // Set when blocks are compressed in pieces: what each worker's
    // compressor holds, the frames of input it reads at a time, and the
    // budget of the blocks in flight.
    uint64_t m_pieceCompressor = 0;
    uint32_t m_pieceFrames = 0;
    // Blocks in flight when they were handed over whole.
    uint32_t m_wholeInFlight = 0;
    std::unique_ptr<PiecedBlockBudget> m_budget;
    // Compressors for the blocks in flight, taken and given back by the jobs.
    SpareObjects<BlockCodec::Compressor> m_compressors;
    // The process's workers, shared; the destructor waits for this file's
    // jobs before what they use goes away.
    std::shared_ptr<WorkerPool> m_pool;
};

} // namespace sequence_file::detail
