#pragma once

#include "handlers/BlockCodec.h"
#include "handlers/BlockDecoder.h"
#include "handlers/BlockReader.h"
#include "handlers/BlockWriter.h"
#include "handlers/HandlerOptions.h"
#include "handlers/V2Handler.h"

#include <cstdint>
#include <memory>

namespace sequence_file::detail {
class StoredFrames;
} // namespace sequence_file::detail

// Common base of the block-compressing handlers: block sizing, the block
// rules and the block table through its BlockWriter, the block lookup and
// the readers through its BlockReader. What is the compression's own comes
// from the BlockCodec and BlockDecoder a handler brings.
class V2CompressedHandler : public V2Handler {
  public:
    using BlockExtent = sequence_file::detail::BlockReader::BlockExtent;
    using BlockBytes = sequence_file::detail::BlockWriter::BlockBytes;
    using ParallelBlock = sequence_file::detail::BlockWriter::ParallelBlock;

    // Counts of what the handler has done, for callers and tests that must
    // see how it works without depending on its fields. They are kept by
    // the thread that drives the file and do not depend on timing.
    struct Statistics {
        // Sizing: the frames of each block but the last, as the header's
        // block count planned them (0 before sizing).
        uint32_t framesPerBlock = 0;
        // Writing: frames go through one streaming compressor, not whole
        // blocks handed to compression in parallel.
        bool streamed = false;
        // Writing: blocks handed to compression and not yet written, and
        // their uncompressed bytes.
        uint64_t blocksInFlight = 0;
        uint64_t bytesInFlight = 0;
        // Writing: the most blocks compressed at once, and the most handed
        // over, queued ones included (0 before the first frame).
        uint64_t parallelBlocks = 0;
        uint64_t blocksInFlightLimit = 0;
        // Writing: blocks are compressed in pieces, and the most their
        // compressors, input and output held at once.
        bool pieced = false;
        uint64_t piecedBytesPeak = 0;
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

    static constexpr uint64_t kMaxDecodedWindow =
        sequence_file::detail::HandlerOptions::kMaxDecodedWindow;
    static constexpr uint64_t kMaxParallelBlock =
        sequence_file::detail::HandlerOptions::kMaxParallelBlock;
    static constexpr uint64_t kMaxBlockLength =
        sequence_file::detail::HandlerOptions::kMaxBlockLength;

    V2CompressedHandler(V2FSEQFile* file, std::unique_ptr<sequence_file::detail::BlockCodec> codec,
                        std::unique_ptr<sequence_file::detail::BlockDecoder> decoder,
                        const sequence_file::detail::HandlerOptions& options,
                        sequence_file::detail::BlockReader::ReadAhead readAhead);
    ~V2CompressedHandler() override;

    uint32_t computeMaxBlocks(int maxBlocks = 255) override;
    void addFrame(uint32_t frame, const uint8_t* data) override;
    uint8_t* frameSlot(uint32_t frame) override;
    uint32_t addStoredFrames(
        uint32_t first, uint32_t count,
        const std::shared_ptr<const sequence_file::detail::StoredFrames>& frames) override;
    std::unique_ptr<FSEQFile::FrameData> getFrame(uint32_t frame) override;
    Statistics statistics() const;
    static int bulkWorkerCount(unsigned hardwareThreads, uint64_t bytesPerSlot);
    // Closes the last block, writes what is in flight, the block table, then
    // the extended variable-header data.
    void finalize() override;

    bool blockComplete(uint32_t framesBefore, bool firstBlock, uint32_t blocksBegun) const;
    bool loadedBlockServes(uint32_t frame) const;
    uint32_t findBlock(uint32_t frame, uint32_t start = 0) const;
    BlockExtent blockExtent(uint32_t block) const;

    uint32_t m_framesPerBlock = 0;
    uint32_t m_framesInBlock = 0;
    uint32_t m_curBlock = 99999;
    uint32_t m_maxBlocks = 0;

  protected:
    // Called when finalize has closed a streamed block of frames frames.
    virtual void lastStreamBlockFinished(uint32_t frames);
    // Reports a frame that the loaded block (of frames frames from first)
    // does not hold.
    virtual void reportNotWithinBlock(uint32_t frame, uint32_t first, uint32_t frames) const = 0;
    std::unique_ptr<FSEQFile::FrameData> readSequential(uint32_t frame);
    bool readsAhead();
    std::unique_ptr<FSEQFile::FrameData> readAhead(uint32_t frame);

  private:
    sequence_file::detail::BlockWriter m_writer;
    sequence_file::detail::BlockReader m_reader;
};
