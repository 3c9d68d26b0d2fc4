#include "sequence_file/StoredFrames.h"

#include "sequence_file/FileStream.h"
#include "sequence_file/FrameDamage.h"

#include <algorithm>
#include <new>
#include <utility>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

StoredFrames::StoredFrames(int descriptor, uint64_t dataOffset, uint32_t frameSize,
                           UncompressedRangeRead::Wording wording,
                           std::shared_ptr<FrameDamage> damage)
    : m_descriptor(descriptor), m_dataOffset(dataOffset), m_frameSize(frameSize),
      m_damage(std::move(damage)), m_read(dataOffset, frameSize, wording, m_damage.get()) {}

#ifndef _WIN32

std::unique_ptr<StoredFrames> StoredFrames::open(const FileStream& stream, uint64_t dataOffset,
                                                 uint32_t frameSize,
                                                 UncompressedRangeRead::Wording wording,
                                                 std::shared_ptr<FrameDamage> damage) {
    const int descriptor = stream.duplicateDescriptor();
    if (descriptor < 0) {
        return nullptr;
    }
    // Without memory the caller reads the frames itself: nothing thrown, no descriptor left open.
    std::unique_ptr<StoredFrames> frames(new (std::nothrow) StoredFrames(
        descriptor, dataOffset, frameSize, wording, std::move(damage)));
    if (!frames) {
        ::close(descriptor);
    }
    return frames;
}

StoredFrames::~StoredFrames() {
    ::close(m_descriptor);
}

void StoredFrames::read(uint32_t first, uint32_t count, uint8_t* buffer) const {
    const uint64_t length = static_cast<uint64_t>(count) * m_frameSize;
    const uint64_t offset = m_dataOffset + static_cast<uint64_t>(first) * m_frameSize;
    const size_t got = FileStream::readAt(m_descriptor, offset, buffer, length);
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
    struct stat st {};
    const uint64_t offset = m_dataOffset + static_cast<uint64_t>(first) * m_frameSize;
    if (::fstat(m_descriptor, &st) != 0 || static_cast<uint64_t>(st.st_size) <= offset) {
        return 0;
    }
    const uint64_t held = (static_cast<uint64_t>(st.st_size) - offset) / m_frameSize;
    const uint64_t length = std::min<uint64_t>(count, held) * m_frameSize;
    const uint64_t start = destination.tell();
    const uint64_t copied = destination.copyFrom(m_descriptor, offset, length);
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
            return FileStream::readAt(m_descriptor, offset, into, length);
        },
        frame, buffer);
}

#else

// The C runtime has no positioned read, and a read through a shared handle
// moves the stream's own position: there the caller's thread reads the frames.
std::unique_ptr<StoredFrames> StoredFrames::open(const FileStream&, uint64_t, uint32_t,
                                                 UncompressedRangeRead::Wording,
                                                 std::shared_ptr<FrameDamage>) {
    return nullptr;
}

StoredFrames::~StoredFrames() = default;

void StoredFrames::read(uint32_t, uint32_t, uint8_t*) const {}

uint32_t StoredFrames::copyTo(FileStream&, uint32_t, uint32_t) const {
    return 0;
}

void StoredFrames::readOne(uint32_t, uint8_t*) const {}

#endif
