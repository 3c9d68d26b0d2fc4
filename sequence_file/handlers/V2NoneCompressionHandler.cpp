#include "handlers/V2NoneCompressionHandler.h"

#include "UncompressedRangeRead.h"
#include "sequence_file/UncompressedFrameData.h"

#include <cstdint>
#include <utility>

using sequence_file::detail::HandlerOptions;
using sequence_file::detail::StoredFrames;
using sequence_file::detail::UncompressedRangeRead;

V2NoneCompressionHandler::V2NoneCompressionHandler(V2FSEQFile* file, const HandlerOptions& options)
    : V2Handler(file, options) {}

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
    const UncompressedRangeRead read(m_chanDataOffset, m_file.channelCount(),
                                     UncompressedRangeRead::Wording::plain, m_file.damageReport());
    const auto readAt = [this](uint64_t offset, uint8_t* buffer, size_t length) {
        return m_file.readAt(offset, buffer, length);
    };
    // A sparse file stores only its ranges: they are read as one.
    if (!m_file.sparseRanges().empty()) {
        return read.readRanges(readAt, frame, {{0, m_file.frameDataSize()}}, data.m_data.get(),
                               data.m_size);
    }
    return read.readRanges(readAt, frame, m_file.readRanges(), data.m_data.get(), data.m_size);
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
    // Taking the slot also forgets it, so one frameSlot call serves one addFrame at most.
    const uint8_t* slot = std::exchange(m_slot, nullptr);
    if (slot && data == slot) {
        m_file.keepWritten(m_file.channelCount());
        return;
    }
    forEachStoredPiece(
        data, [this](const uint8_t* piece, size_t length) { m_file.write(piece, length); });
}

void V2NoneCompressionHandler::prepareRead(uint32_t startFrame) {
    // The frame itself is discarded; the bound keeps a start past the end from being read.
    if (startFrame < m_file.frameCount()) {
        getFrame(startFrame);
    }
}
