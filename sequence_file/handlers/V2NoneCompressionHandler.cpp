#include "sequence_file/handlers/V2NoneCompressionHandler.h"

#include "sequence_file/FrameDamage.h"
#include "sequence_file/LibraryLog.h"
#include "sequence_file/UncompressedFrameData.h"

#include <cstdint>
#include <utility>

V2NoneCompressionHandler::V2NoneCompressionHandler(V2FSEQFile* file) : V2Handler(file) {}

V2NoneCompressionHandler::~V2NoneCompressionHandler() = default;

std::unique_ptr<FSEQFile::FrameData> V2NoneCompressionHandler::getFrame(uint32_t frame) {
    // The read fills the frame: it is not zero-filled first, only where the
    // file ends early.
    auto data = newFrameData(frame, false);
    if (data->m_data) {
        data->clearFrom(readStoredFrame(frame, *data));
    }
    return data;
}

uint64_t V2NoneCompressionHandler::readStoredFrame(uint32_t frame, UncompressedFrameData& data) {
    const uint32_t channels = m_file.channelCount();
    const uint64_t offset = m_chanDataOffset + static_cast<uint64_t>(frame) * channels;
    FrameDamage* damage = m_file.damageReport();
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        if (damage) {
            damage->add(frame, 1, FrameDamage::shortReadCause(0));
        } else {
            LOG_ERROR("Failed to seek to proper offset for channel data! %llu",
                      static_cast<unsigned long long>(offset));
        }
        return 0;
    }
    // A frame read short is one piece of damage, however many of its
    // ranges came back short.
    bool cutShort = false;
    auto shortRead = [&](uint64_t needed, uint64_t got) {
        cutShort = true;
        if (!damage) {
            LOG_ERROR("Failed to read channel data!   Needed to read %d but read %d",
                      static_cast<int>(needed), static_cast<int>(got));
        }
    };
    uint64_t filled = 0; // bytes from the start that hold what was read
    if (!m_file.sparseRanges().empty()) {
        filled = m_file.readAt(offset, data.m_data.get(), m_file.frameDataSize());
        if (filled < m_file.frameDataSize()) {
            shortRead(m_file.frameDataSize(), filled);
        }
    } else {
        uint64_t pos = 0;
        for (const auto& [first, count] : m_file.readRanges()) {
            if (first >= channels) {
                continue;
            }
            if (pos + count > data.m_size) {
                break;
            }
            const size_t got = m_file.readAt(offset + first, data.m_data.get() + pos, count);
            if (got < count) {
                shortRead(count, got);
            }
            if (filled == pos) {
                filled += got;
            }
            pos += count;
        }
    }
    if (cutShort && damage) {
        damage->add(frame, 1, FrameDamage::shortReadCause(filled));
    }
    return filled;
}

uint8_t* V2NoneCompressionHandler::frameSlot(uint32_t) {
    // A frame stored whole can be laid out where the stream writes from.
    m_slot = storesWholeFrames() ? m_file.writeRoom(m_file.channelCount()) : nullptr;
    return m_slot;
}

uint32_t
V2NoneCompressionHandler::addStoredFrames(uint32_t first, uint32_t count,
                                          const std::shared_ptr<const StoredFrames>& frames) {
    if (!frames || !storesWholeFrames() || m_slot) {
        return 0;
    }
    return m_file.copyStoredFrames(first, count, *frames);
}

void V2NoneCompressionHandler::addFrame(uint32_t, const uint8_t* data) {
    const uint8_t* slot = std::exchange(m_slot, nullptr);
    if (slot && data == slot) {
        m_file.keepWritten(m_file.channelCount());
        return;
    }
    forEachStoredPiece(
        data, [this](const uint8_t* piece, size_t length) { m_file.write(piece, length); });
}

void V2NoneCompressionHandler::prepareRead(uint32_t startFrame) {
    if (startFrame < m_file.frameCount()) {
        getFrame(startFrame);
    }
}
