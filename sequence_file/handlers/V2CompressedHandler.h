#pragma once

#include "sequence_file/handlers/V2Handler.h"

#include <cstdint>

// Common base of the block-compressing handlers: block sizing, the block
// rules, the block-table rewrite at finalisation, the block lookup and how
// much of a decoded block a reader holds.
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

    // Sequential reading holds at most this much of a decoded block.
    static constexpr uint64_t kMaxDecodedWindow = 67108864;

    // The block table stores a block's compressed length in 32 bits.
    static constexpr uint64_t kMaxBlockLength = UINT32_MAX;

    // maxBlockLength stands for kMaxBlockLength: the longest compressed
    // block the table can describe.
    explicit V2CompressedHandler(V2FSEQFile* file, uint64_t maxBlockLength = kMaxBlockLength);
    ~V2CompressedHandler() override;

    uint32_t computeMaxBlocks(int maxBlocks = 255) override;
    virtual Statistics statistics() const;
    // Writes the block table, then the extended variable-header data.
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
    void copyFrameFromBlock(const uint8_t* block, uint64_t capacity, uint64_t start,
                            UncompressedFrameData& out) const;
    // Bytes of a decoded block of capacity bytes to hold at once: all of
    // them, or for a block larger than m_maxDecodedWindow as many whole
    // frames as fit it (at least one).
    uint64_t heldBytesFor(uint64_t capacity) const;
    // Logs damage that begins at byte position of the decoded block
    // m_curBlock, naming the frame it lies in; cause is the codec's word.
    void reportDamage(uint64_t position, const char* cause) const;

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
    Statistics m_statistics;

  private:
    uint64_t m_maxBlockLength;
};
