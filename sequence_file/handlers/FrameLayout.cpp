#include "handlers/FrameLayout.h"

#include "LibraryLog.h"
#include "sequence_file/UncompressedFrameData.h"

#include <algorithm>
#include <cstring>

namespace sequence_file::detail {

FrameLayout::FrameLayout(HandlerFile file) : m_file(file) {}

void FrameLayout::forEachStoredPiece(
    const uint8_t* frame, const std::function<void(const uint8_t*, size_t)>& sink) const {
    if (m_file.sparseRanges().empty()) {
        sink(frame, m_file.channelCount());
        return;
    }
    for (const auto& [first, count] : m_file.sparseRanges()) {
        if (count > 0) {
            sink(frame + first, count);
        }
    }
}

bool FrameLayout::storesWholeFrames() const {
    const auto& ranges = m_file.sparseRanges();
    return ranges.empty() || (ranges.size() == 1 && ranges[0].first == 0 &&
                              ranges[0].second == m_file.channelCount());
}

uint64_t FrameLayout::usedBytesOfFrame() const {
    const uint32_t channels = m_file.channelCount();
    if (!m_file.sparseRanges().empty()) {
        return std::min(channels, m_file.frameDataSize());
    }
    uint64_t used = 0;
    for (const auto& [first, count] : m_file.readRanges()) {
        if (first < channels) {
            used = std::max<uint64_t>(used, std::min<uint64_t>(uint64_t{first} + count, channels));
        }
    }
    return used;
}

uint64_t FrameLayout::copyStoredFrame(const uint8_t* stored, UncompressedFrameData& out,
                                      uint64_t available) const {
    const uint32_t channels = m_file.channelCount();
    if (channels == 0 || !stored || !out.m_data) {
        return 0; // a frame of no channels: nothing to copy
    }
    const uint64_t held = std::min<uint64_t>(channels, available);
    if (!m_file.sparseRanges().empty()) {
        const uint64_t n = std::min<uint64_t>(held, out.m_size);
        std::memcpy(out.m_data.get(), stored, n);
        return n;
    }
    uint64_t pos = 0;
    uint64_t filled = 0;
    for (const auto& [first, count] : m_file.readRanges()) {
        if (first >= channels) {
            continue;
        }
        uint64_t n = std::min<uint64_t>(count, channels - first);
        if (pos + n > out.m_size) {
            n = out.m_size > pos ? out.m_size - pos : 0;
        }
        n = std::min<uint64_t>(n, first < held ? held - first : 0);
        std::memcpy(out.m_data.get() + pos, stored + first, n);
        if (filled == pos) {
            filled += n;
        }
        pos += count;
    }
    return filled;
}

std::unique_ptr<UncompressedFrameData> FrameLayout::newFrameData(uint32_t frame,
                                                                 bool zeroFill) const {
    auto data = m_file.makeFrameData(frame, zeroFill);
    if (!data->m_data) {
        LOG_ERROR("Failed to allocate %u bytes of channel data for frame %d",
                  m_file.frameDataSize(), static_cast<int>(frame));
    }
    return data;
}

} // namespace sequence_file::detail
