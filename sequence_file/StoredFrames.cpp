#include "StoredFrames.h"

#include "sequence_file/FileStream.h"
#include "sequence_file/FrameDamage.h"
#include "sequence_file/platform/NativeFile.h"

#include <algorithm>
#include <new>
#include <utility>

namespace sequence_file::detail {

StoredFrames::StoredFrames(std::intptr_t handle, uint64_t dataOffset, uint32_t frameSize,
                           UncompressedRangeRead::Wording wording,
                           std::shared_ptr<FrameDamage> damage)
    : m_handle(handle), m_dataOffset(dataOffset), m_frameSize(frameSize),
      m_damage(std::move(damage)), m_read(dataOffset, frameSize, wording, m_damage.get()) {}

std::unique_ptr<StoredFrames> StoredFrames::open(const FileStream& stream, uint64_t dataOffset,
                                                 uint32_t frameSize,
                                                 UncompressedRangeRead::Wording wording,
                                                 std::shared_ptr<FrameDamage> damage) {
    const std::intptr_t handle = stream.duplicateForReading();
    if (handle == NativeFile::kNone) {
        return nullptr;
    }
    // Without memory the caller reads the frames itself: nothing thrown, no descriptor left open.
    std::unique_ptr<StoredFrames> frames(
        new (std::nothrow) StoredFrames(handle, dataOffset, frameSize, wording, std::move(damage)));
    if (!frames) {
        NativeFile::close(handle);
    }
    return frames;
}

StoredFrames::~StoredFrames() {
    NativeFile::close(m_handle);
}

void StoredFrames::read(uint32_t first, uint32_t count, uint8_t* buffer) const {
    const uint64_t length = static_cast<uint64_t>(count) * m_frameSize;
    const uint64_t offset = m_dataOffset + static_cast<uint64_t>(first) * m_frameSize;
    const size_t got = NativeFile::readAt(m_handle, offset, buffer, length);
    if (got == length) {
        return;
    }
    // Cut short by the file's end or by an error: from the first frame not
    // read whole, each frame is read alone, as the file's reader reads it,
    // so that the bytes and the messages are the same.
    for (uint64_t k = got / m_frameSize; k < count; ++k) {
        readOne(first + static_cast<uint32_t>(k), buffer + k * m_frameSize);
    }
}

uint32_t StoredFrames::copyTo(FileStream& destination, uint32_t first, uint32_t count) const {
    if (m_frameSize == 0) {
        return 0;
    }
    // Only the frames the file holds whole are copied: the caller reads a
    // frame its end cuts short, with that frame's message.
    const uint64_t offset = m_dataOffset + static_cast<uint64_t>(first) * m_frameSize;
    const uint64_t size = NativeFile::sizeOf(m_handle);
    if (size <= offset) {
        return 0;
    }
    const uint64_t held = (size - offset) / m_frameSize;
    const uint64_t length = std::min<uint64_t>(count, held) * m_frameSize;
    const uint64_t start = destination.tell();
    const uint64_t copied = destination.copyFrom(m_handle, offset, length);
    const uint64_t whole = copied / m_frameSize;
    // A frame cut short by a file that shrank while it was copied is
    // written again by the caller, over what was copied of it.
    if (copied % m_frameSize != 0 && !destination.seek(start + whole * m_frameSize)) {
        return 0;
    }
    return static_cast<uint32_t>(whole);
}

void StoredFrames::readOne(uint32_t frame, uint8_t* buffer) const {
    m_read.readWhole(
        [this](uint64_t offset, uint8_t* into, size_t length) {
            return NativeFile::readAt(m_handle, offset, into, length);
        },
        frame, buffer);
}

} // namespace sequence_file::detail
