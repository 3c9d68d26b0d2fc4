/*
 * Holds one frame's channel ranges packed back to back, in a buffer it allocates or borrows, and
 * copies them out to their channel positions on request.
 */
#include "sequence_file/UncompressedFrameData.h"

#include <algorithm>
#include <cstring>

FSEQFile::FrameData::~FrameData() = default;

// At least one byte is requested, because calloc may return null for zero bytes and an empty frame
// would then look like a failed allocation.
UncompressedFrameData::UncompressedFrameData(uint32_t frame, uint32_t size,
                                             const ChannelRangeList& ranges)
    : FrameData(frame), m_size(size),
      // calloc: a frame too large for memory yields a null buffer, not an exception.
      m_data(static_cast<uint8_t*>(std::calloc(std::max<uint32_t>(size, 1), 1))), m_ranges(ranges) {
}

UncompressedFrameData::UncompressedFrameData(uint32_t frame, uint32_t size,
                                             const ChannelRangeList& ranges, uint8_t* borrowed,
                                             bool zeroFill)
    : FrameData(frame), m_size(size), m_data(borrowed, FreeDeleter(false)), m_ranges(ranges),
      m_unfilled(!zeroFill) {
    if (zeroFill) {
        std::memset(borrowed, 0, size);
    }
}

void UncompressedFrameData::clearFrom(uint64_t end) {
    if (m_unfilled && end < m_size) {
        std::memset(m_data.get() + end, 0, m_size - end);
    }
    m_unfilled = false;
}

UncompressedFrameData::~UncompressedFrameData() = default;

bool UncompressedFrameData::readFrame(uint8_t* buffer, uint32_t maxChannels) {
    if (!m_data) {
        return false;
    }
    uint64_t pos = 0;
    for (const auto& [first, count] : m_ranges) {
        // Ranges before this one have already been copied when this returns false.
        if (pos + count > m_size) {
            return false;
        }
        // A range past maxChannels still advances pos. With ranges {0, 10} and {50, 10} and
        // maxChannels 55, channels 50 to 54 come from packed bytes 10 to 14.
        if (first < maxChannels) {
            uint32_t n = std::min<uint32_t>(count, maxChannels - first);
            std::memcpy(buffer + first, m_data.get() + pos, n);
        }
        pos += count;
    }
    return true;
}
