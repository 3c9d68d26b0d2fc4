#include "sequence_file/handlers/V2CompressedHandler.h"

#include "sequence_file/ByteOrder.h"
#include "sequence_file/LibraryLog.h"
#include "sequence_file/V2FSEQFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kBlockTableStart = 32;
constexpr uint32_t kFirstBlockFrames = 10;
constexpr uint32_t kClosingEntryFrame = 99999999;

} // namespace

V2CompressedHandler::V2CompressedHandler(V2FSEQFile* file, uint64_t maxBlockLength)
    : V2Handler(file), m_maxBlockLength(maxBlockLength) {
    if (file && !file->m_frameOffsets.empty()) {
        m_maxBlocks = static_cast<uint32_t>(file->m_frameOffsets.size() - 1);
    }
}

V2CompressedHandler::~V2CompressedHandler() = default;

uint32_t V2CompressedHandler::computeMaxBlocks(int maxBlocks) {
    if (m_maxBlocks != 0) {
        return m_maxBlocks;
    }
    // A limit below one block could never be met by the loop below.
    const uint32_t limit = static_cast<uint32_t>(std::max(maxBlocks, 1));
    const uint32_t frames = m_file->m_seqNumPeriods;
    // Aim at about 64 KiB of channel data per block.
    const uint64_t pieces = (static_cast<uint64_t>(frames) * m_file->m_seqChannelCount) >> 16;
    const uint64_t divisor = pieces > limit ? limit : std::max<uint64_t>(pieces, 1);
    m_framesPerBlock = std::max<uint32_t>(static_cast<uint32_t>(frames / divisor), 2);
    m_framesInBlock = 0;
    m_curBlock = 0;
    uint32_t blocks = frames / m_framesPerBlock + 1;
    while (blocks > limit) {
        ++m_framesPerBlock;
        blocks = frames / m_framesPerBlock + 1;
    }
    if (blocks + 1 < limit) {
        m_maxBlocks = blocks + 2;
    } else if (blocks < limit) {
        m_maxBlocks = blocks + 1;
    } else {
        m_maxBlocks = blocks;
    }
    return m_maxBlocks;
}

bool V2CompressedHandler::blockComplete(uint32_t framesBefore, bool firstBlock,
                                        uint32_t blocksBegun) const {
    // A short first block gets playback going quickly.
    if (firstBlock && framesBefore + 1 == kFirstBlockFrames) {
        return true;
    }
    return framesBefore + 1 >= m_framesPerBlock && blocksBegun < m_maxBlocks;
}

void V2CompressedHandler::finalize() {
    auto& offsets = m_file->m_frameOffsets;
    const uint64_t end = m_file->tell();
    m_file->seek(kBlockTableStart);
    if (offsets.empty()) {
        LOG_ERROR("Error writing fseq file.  No compressed blocks created.");
        // The header writer set the channel data offset; a write-only stream
        // cannot be read back.
        offsets.emplace_back(0, m_file->m_seqChanDataOffset);
    }
    const size_t count = offsets.size();
    offsets.emplace_back(kClosingEntryFrame, end);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t length = offsets[i + 1].second - offsets[i].second;
        if (length > m_maxBlockLength) {
            LOG_ERROR("Compressed block %d of %llu bytes does not fit the block table",
                      static_cast<int>(i), static_cast<unsigned long long>(length));
            m_file->markWriteFailed();
        }
        uint8_t entry[8];
        writeU32(entry, offsets[i].first);
        writeU32(entry + 4, static_cast<uint32_t>(length));
        m_file->write(entry, sizeof entry);
    }
    offsets.pop_back();
    m_file->seek(end);
    V2Handler::finalize();
}

bool V2CompressedHandler::loadedBlockServes(uint32_t frame) const {
    const auto& offsets = m_file->m_frameOffsets;
    if (static_cast<uint64_t>(m_curBlock) + 1 >= offsets.size()) {
        return false;
    }
    return offsets[m_curBlock].first <= frame && frame < offsets[m_curBlock + 1].first;
}

uint32_t V2CompressedHandler::findBlock(uint32_t frame, uint32_t start) const {
    const auto& offsets = m_file->m_frameOffsets;
    if (offsets.size() <= 2) {
        return 0;
    }
    const size_t last = offsets.size() - 2;
    size_t b = std::min<size_t>(start, last);
    while (b + 1 <= last && frame >= offsets[b + 1].first) {
        ++b;
    }
    return static_cast<uint32_t>(b);
}

V2CompressedHandler::BlockExtent V2CompressedHandler::blockExtent(uint32_t block) const {
    const auto& offsets = m_file->m_frameOffsets;
    BlockExtent extent;
    if (block >= offsets.size()) {
        return extent;
    }
    extent.firstFrame = offsets[block].first;
    extent.offset = offsets[block].second;
    if (static_cast<uint64_t>(block) + 1 < offsets.size()) {
        const auto& next = offsets[block + 1];
        extent.length = next.second > extent.offset ? next.second - extent.offset : 0;
        const uint32_t end = std::min(next.first, m_file->m_seqNumPeriods);
        extent.frameCount = end > extent.firstFrame ? end - extent.firstFrame : 0;
    }
    return extent;
}

void V2CompressedHandler::copyFrameFromBlock(const uint8_t* block, uint64_t capacity,
                                             uint64_t start, UncompressedFrameData& out) const {
    // Only the front of the frame may be decoded: the rest stays zero in
    // out, never laid out at the size a damaged header claims for a frame.
    if (start < capacity) {
        copyStoredFrame(block + start, out, capacity - start);
    }
}

uint64_t V2CompressedHandler::heldBytesFor(uint64_t capacity) const {
    const uint32_t channels = m_file->m_seqChannelCount;
    if (capacity <= m_maxDecodedWindow || channels == 0) {
        return capacity;
    }
    const uint64_t frames = std::max<uint64_t>(m_maxDecodedWindow / channels, 1);
    return std::min(frames * channels, capacity);
}

void V2CompressedHandler::reportDamage(uint64_t position, const char* cause) const {
    const BlockExtent extent = blockExtent(m_curBlock);
    uint64_t frame = position / std::max<uint32_t>(m_file->m_seqChannelCount, 1);
    if (extent.frameCount > 0) {
        // Damage in the check that ends a block lies behind its last frame.
        frame = std::min<uint64_t>(frame, extent.frameCount - 1);
    }
    LOG_ERROR("Corrupt compressed data in sequence block %d at frame %d: %s",
              static_cast<int>(m_curBlock), static_cast<int>(extent.firstFrame + frame), cause);
}

V2CompressedHandler::Statistics V2CompressedHandler::statistics() const {
    Statistics statistics = m_statistics;
    statistics.heldBytes = m_heldBytes;
    return statistics;
}
