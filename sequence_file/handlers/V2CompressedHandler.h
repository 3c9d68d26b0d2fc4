#pragma once

#include "sequence_file/handlers/V2Handler.h"

#include <cstdint>

// Common base of the block-compressing handlers: block sizing, the block
// rules, the block-table rewrite at finalisation and the block lookup.
class V2CompressedHandler : public V2Handler {
  public:
    // Where one block of a file lies and how many frames it holds.
    struct BlockExtent {
        uint32_t firstFrame = 0;
        uint32_t frameCount = 0;
        uint64_t offset = 0;
        uint64_t length = 0;
    };

    explicit V2CompressedHandler(V2FSEQFile* file);
    ~V2CompressedHandler() override;

    uint32_t computeMaxBlocks(int maxBlocks = 255) override;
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

    uint32_t m_framesPerBlock = 0;
    uint32_t m_framesInBlock = 0;
    uint32_t m_curBlock = 99999;
    uint32_t m_maxBlocks = 0;
};
