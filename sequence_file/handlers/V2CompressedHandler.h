#pragma once

#include "sequence_file/handlers/BlockCodec.h"
#include "sequence_file/handlers/BlockDecoder.h"
#include "sequence_file/handlers/DecodeCursor.h"
#include "sequence_file/handlers/HandlerOptions.h"
#include "sequence_file/handlers/HeapBuffer.h"
#include "sequence_file/handlers/ReadAheadRing.h"
#include "sequence_file/handlers/SpareObjects.h"
#include "sequence_file/handlers/UninitializedAllocator.h"
#include "sequence_file/handlers/V2Handler.h"
#include "sequence_file/handlers/WorkerPool.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// Common base of the block-compressing handlers: block sizing, the block
// rules, the block writer and the block table, the block lookup and how much
// of a decoded block a reader holds.
//
// The block writer gathers the frames of a block and hands whole blocks to
// the process's workers, one per usable processor (none with one: the
// blocks are then compressed on the caller's thread), and writes the
// results in order; when blocks are too large to hold several in memory,
// frames stream through the codec's compressor. The
// sequential reader loads one block at a time and decodes it forward through
// a window of at most m_maxDecodedWindow bytes, as far as frames are asked
// for, finding and reporting damage. What is the compression's own comes
// from its BlockCodec and BlockDecoder.
class V2CompressedHandler : public V2Handler {
  public:
    // Where one block of a file lies and how many frames it holds.
    struct BlockExtent {
        uint32_t firstFrame = 0;
        uint32_t frameCount = 0;
        uint64_t offset = 0;
        uint64_t length = 0;
    };

    // Counts of what the handler has done, for callers and tests that must
    // see how it works without depending on its fields. They are kept by
    // the thread that drives the file and do not depend on timing.
    struct Statistics {
        // Writing: frames go through one streaming compressor, not whole
        // blocks handed to compression in parallel.
        bool streamed = false;
        // Writing: blocks handed to compression and not yet written, and
        // their uncompressed bytes.
        uint64_t blocksInFlight = 0;
        uint64_t bytesInFlight = 0;
        // Writing: the most blocks compressed at once (0 before the first frame).
        uint64_t parallelBlocks = 0;
        // Reading: blocks read from the file, and decoded bytes produced by
        // the sequential reader.
        uint64_t blocksRead = 0;
        uint64_t bytesDecoded = 0;
        // Reading: decoded bytes of the loaded block held at once.
        uint64_t heldBytes = 0;
        // Reading ahead: decode threads and slots of the ring (0: sequential).
        uint64_t readAheadThreads = 0;
        uint64_t readAheadSlots = 0;
    };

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

    static constexpr uint64_t kMaxDecodedWindow = HandlerOptions::kMaxDecodedWindow;
    static constexpr uint64_t kMaxParallelBlock = HandlerOptions::kMaxParallelBlock;
    static constexpr uint64_t kMaxBlockLength = HandlerOptions::kMaxBlockLength;

    V2CompressedHandler(V2FSEQFile* file, std::unique_ptr<BlockCodec> codec,
                        std::unique_ptr<BlockDecoder> decoder, const HandlerOptions& options);
    ~V2CompressedHandler() override;

    uint32_t computeMaxBlocks(int maxBlocks = 255) override;
    void addFrame(uint32_t frame, const uint8_t* data) override;
    // Room for the frame at the end of the block being gathered, when blocks
    // are compressed whole and frames are stored whole.
    uint8_t* frameSlot(uint32_t frame) override;
    // Frames that blocks compressed whole can take as they lie in their
    // source: the worker that compresses a block reads its frames.
    uint32_t addStoredFrames(uint32_t first, uint32_t count,
                             const std::shared_ptr<const StoredFrames>& frames) override;
    std::unique_ptr<FSEQFile::FrameData> getFrame(uint32_t frame) override;
    Statistics statistics() const;
    // Decode threads for bulk reading with slots of bytesPerSlot bytes; 0
    // when the slots would not fit the read-ahead budget.
    static int bulkWorkerCount(unsigned hardwareThreads, uint64_t bytesPerSlot);
    // Closes the last block, writes what is in flight, the block table, then
    // the extended variable-header data.
    void finalize() override;

    // Whether the open block is complete after a frame was counted into it:
    // framesBefore frames were in it before, blocksBegun blocks (this one
    // included) have been begun.
    bool blockComplete(uint32_t framesBefore, bool firstBlock, uint32_t blocksBegun) const;
    // Whether block m_curBlock, as loaded, holds the frame.
    bool loadedBlockServes(uint32_t frame) const;
    // The block holding the frame, by a scan from block start; never past the last block.
    uint32_t findBlock(uint32_t frame, uint32_t start = 0) const;
    // Extent of block b of the index (frames clipped at the frame count).
    BlockExtent blockExtent(uint32_t block) const;
    // Copies the frame that starts at byte start of a decoded block of which
    // only capacity bytes are held; bytes beyond them read as zeros.
    // Returns how many bytes from the start of out hold the frame's.
    // Lays the frame out in data from the loaded block, decoding on as far
    // as it needs; returns how many bytes from data's start hold the frame.
    uint64_t fillFromBlock(uint32_t frame, UncompressedFrameData& data);
    uint64_t copyFrameFromBlock(const uint8_t* block, uint64_t capacity, uint64_t start,
                                UncompressedFrameData& out) const;
    // Bytes of a decoded block of capacity bytes to hold at once: all of
    // them, or for a block larger than m_maxDecodedWindow as many whole
    // frames as fit it (at least one).
    uint64_t heldBytesFor(uint64_t capacity) const;
    // Logs damage that begins at byte position of the decoded block
    // m_curBlock, naming the frame it lies in; cause is the codec's word.
    // With a damage report, the frames from there on go to it instead.
    void reportDamage(uint64_t position, const char* cause);

    uint32_t m_framesPerBlock = 0;
    uint32_t m_framesInBlock = 0;
    uint32_t m_curBlock = 99999;
    uint32_t m_maxBlocks = 0;
    // The decoded bytes held while reading: those of the loaded block from
    // m_heldFrom on. A larger block is decoded through a window of whole
    // frames that moves forward; frames it has passed are decoded again from
    // the block's start when asked for.
    uint64_t m_heldFrom = 0;
    uint64_t m_heldBytes = 0;
    uint64_t m_maxDecodedWindow = kMaxDecodedWindow;

  protected:
    // Called when finalize has closed a streamed block of frames frames.
    virtual void lastStreamBlockFinished(uint32_t frames);
    // Reports a frame that the loaded block (of frames frames from first)
    // does not hold.
    virtual void reportNotWithinBlock(uint32_t frame, uint32_t first, uint32_t frames) const = 0;
    // The frame through the sequential reader.
    std::unique_ptr<FSEQFile::FrameData> readSequential(uint32_t frame);
    // Whether frames come from blocks decoded ahead on workers: for a caller
    // that declared it reads every frame in order, with a codec whose
    // decoded size can be bounded unseen, within the read-ahead budget.
    // Decided at the first frame.
    bool readsAhead();
    std::unique_ptr<FSEQFile::FrameData> readAhead(uint32_t frame);

    Statistics m_statistics;
    const unsigned m_hardwareThreads;

  private:
    struct PendingBlock {
        WorkerPool::Ticket ticket;
        std::shared_ptr<ParallelBlock> block;
    };

    void chooseWriteMode();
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
    void drainOldest();
    void writeBlockTable();
    void writeOut(const uint8_t* data, size_t size);
    // Reading, one block at a time.
    bool loadBlock(uint32_t frame);
    void decodeThrough(uint32_t relative, uint64_t need);
    DecodeCursor readingCursor();
    void markDamagedFromHere();
    void moveHeldPast(uint64_t need);
    // The loaded block's decoded bytes from position on are not its own, for
    // cause: the first known cause found in the block stands, a cause that
    // is only presumed (known false) until a known one is found.
    void shortFrom(uint64_t position, std::string cause, bool known = true);
    // Its data ends at byte position of the decoded block.
    void endsAt(uint64_t position, bool known = true);

    std::unique_ptr<BlockCodec> m_codec;
    uint64_t m_maxParallelBlock;
    uint64_t m_maxBlockLength;
    BlockCodec::Sink m_sink;
    // Chosen at the first frame: true when frames stream through the codec.
    bool m_streamWriting = false;
    bool m_writeModeChosen = false;
    // Parallel writing: at most m_compressWorkers blocks in flight.
    uint32_t m_compressWorkers;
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
    // Compressors for the blocks in flight, taken and given back by the jobs.
    SpareObjects<BlockCodec::Compressor> m_compressors;
    // Sequential reading: the loaded block, its decoded window (filled up
    // to m_filled), and where its data turned out damaged (UINT64_MAX:
    // nowhere yet), kept when the window makes the block decode again.
    std::unique_ptr<BlockDecoder> m_decoder;
    HeapBuffer m_compressedBlock;
    size_t m_compressedSize = 0;
    HeapBuffer m_decodedBlock;
    uint64_t m_filled = 0;
    uint64_t m_decodedBlockSize = 0;
    // Bytes of the decoded block that can be there: no more than its
    // compressed bytes can decode to. Frames beyond are zeros.
    uint64_t m_decodedCapacity = 0;
    uint32_t m_blockFrameCount = 0;
    uint32_t m_framesDecoded = 0;
    uint64_t m_damagedFrom = UINT64_MAX;
    // Where the loaded block's decoded bytes stop being its own (UINT64_MAX:
    // nowhere known), and why; a frame that needs bytes from there on is
    // not whole. Kept for a damage report.
    uint64_t m_shortFrom = UINT64_MAX;
    std::string m_shortCause;
    bool m_shortCauseKnown = false;
    // Reading ahead: the ring, and the decoders of the decodes that run.
    void decideBulkRead();
    void loadSlot(uint32_t block, ReadAheadRing::Slot& slot);
    void decodeSlot(ReadAheadRing::Slot& slot);
    void decodeSlotWith(BlockDecoder& decoder, ReadAheadRing::Slot& slot);
    bool m_bulkDecided = false;
    int32_t m_bulkWorkers = 0;
    SpareObjects<BlockDecoder> m_decoders;
    // Its jobs stop before the decoders go away.
    std::unique_ptr<ReadAheadRing> m_ring;
    // The process's workers, shared; the destructor waits for this file's
    // jobs before what they use goes away.
    std::shared_ptr<WorkerPool> m_pool;
};
