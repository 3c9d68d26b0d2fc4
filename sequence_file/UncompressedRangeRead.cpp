#include "UncompressedRangeRead.h"

#include "LibraryLog.h"
#include "sequence_file/FrameDamage.h"

#include <cstring>

namespace sequence_file::detail {

UncompressedRangeRead::UncompressedRangeRead(uint64_t dataOffset, uint32_t frameSize,
                                             Wording wording, FrameDamage* damage)
    : m_dataOffset(dataOffset), m_frameSize(frameSize), m_wording(wording), m_damage(damage) {}

uint64_t UncompressedRangeRead::readRanges(const ReadAt& readAt, uint32_t frame,
                                           const ChannelRangeList& ranges, uint8_t* out,
                                           uint64_t outSize) const {
    const uint64_t offset = m_dataOffset + static_cast<uint64_t>(frame) * m_frameSize;
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        reportSeekBeyondReach(frame, offset);
        return 0;
    }
    // A frame read short is one piece of damage, however many of its
    // ranges came back short.
    bool cutShort = false;
    uint64_t pos = 0;
    uint64_t filled = 0; // bytes from the start that hold what was read
    for (const auto& [first, count] : ranges) {
        if (first >= m_frameSize) {
            continue;
        }
        // Counts that added up beyond 32 bits left a smaller buffer than the
        // ranges need: never read past it.
        if (pos + count > outSize) {
            break;
        }
        const size_t got = readAt(offset + first, out + pos, count);
        if (got < count) {
            cutShort = true;
            reportShortRange(frame, count, got);
        }
        if (filled == pos) {
            filled += got;
        }
        pos += count;
    }
    if (cutShort && m_damage) {
        m_damage->add(frame, 1, FrameDamage::shortReadCause(filled));
    }
    return filled;
}

void UncompressedRangeRead::readWhole(const ReadAt& readAt, uint32_t frame, uint8_t* out) const {
    const uint64_t filled = readRanges(readAt, frame, {{0, m_frameSize}}, out, m_frameSize);
    std::memset(out + filled, 0, m_frameSize - filled);
}

void UncompressedRangeRead::reportSeekBeyondReach(uint32_t frame, uint64_t offset) const {
    if (m_damage) {
        m_damage->add(frame, 1, FrameDamage::shortReadCause(0));
    } else if (m_wording == Wording::namesFrame) {
        LOG_ERROR("Failed to seek to proper offset for channel data for frame %d! %llu",
                  static_cast<int>(frame), static_cast<unsigned long long>(offset));
    } else {
        LOG_ERROR("Failed to seek to proper offset for channel data! %llu",
                  static_cast<unsigned long long>(offset));
    }
}

void UncompressedRangeRead::reportShortRange(uint32_t frame, uint64_t needed, uint64_t got) const {
    if (m_damage) {
        return; // one entry for the frame, once all its ranges are read
    }
    if (m_wording == Wording::namesFrame) {
        LOG_ERROR("Failed to read channel data for frame %d!   Needed to read %d but read %d",
                  static_cast<int>(frame), static_cast<int>(needed), static_cast<int>(got));
    } else {
        LOG_ERROR("Failed to read channel data!   Needed to read %d but read %d",
                  static_cast<int>(needed), static_cast<int>(got));
    }
}

} // namespace sequence_file::detail
