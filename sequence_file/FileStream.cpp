#include "sequence_file/FileStream.h"

#include "WriteBehind.h"
#include "sequence_file/PlatformPath.h"
#include "sequence_file/platform/NativeFile.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace sequence_file::detail {

namespace {
// Writes of whole large buffers keep the page cache working in large aligned
// pieces: one odd-sized write per frame costs twice the kernel time. Reads
// keep the small default buffer, so that frame-sized reads go straight into
// the caller's memory instead of being copied once more.
constexpr size_t kWriteBuffer = 1 << 17;
// The system copies between positions that lie alike within their pages at
// the page cache's speed (and shares whole blocks where the file system
// can); between others it took half as long again as reading and writing
// (0.47 s against 0.32 s per GiB, measured).
constexpr uint64_t kPage = NativeFile::kCopyAlignment;
// A file that is synced once complete is handed to the disk piece by piece.
constexpr uint64_t kCopyPiece = uint64_t{1} << 28;
constexpr uint64_t kWriteBackPiece = uint64_t{8} << 20;
} // namespace

FileStream::FileStream() = default;

FileStream::FileStream(std::FILE* file) : m_file(file) {}

void FileStream::useLargeWriteBuffer() {
    // Written behind, the bytes are gathered in large buffers of its own and
    // the stream has none: a drained stream then holds nothing unwritten.
    // A stream takes only one buffer setting before its first use, so it is
    // made unbuffered only once the thread is there to write for it.
    m_behind = WriteBehind::create(m_file);
    if (m_behind) {
        if (std::setvbuf(m_file, nullptr, _IONBF, 0) == 0) {
            return;
        }
        m_behind.reset();
    }
    // The C library ignores the size when it is not given the buffer itself.
    try {
        m_buffer = std::make_unique_for_overwrite<char[]>(kWriteBuffer);
    } catch (const std::bad_alloc&) {
        return; // the stream keeps its small default buffer
    }
    if (std::setvbuf(m_file, m_buffer.get(), _IOFBF, kWriteBuffer) != 0) {
        m_buffer.reset();
    }
}

FileStream::FileStream(FileStream&& other) noexcept
    : m_file(std::exchange(other.m_file, nullptr)), m_buffer(std::move(other.m_buffer)),
      m_behind(std::move(other.m_behind)), m_failed(other.m_failed),
      m_errorNumber(other.m_errorNumber), m_writing(other.m_writing), m_position(other.m_position),
      m_writeBackEarly(other.m_writeBackEarly), m_createdEmpty(other.m_createdEmpty),
      m_reserved(std::exchange(other.m_reserved, 0)), m_zeroBytesLeft(other.m_zeroBytesLeft) {}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    if (this != &other) {
        close();
        m_file = std::exchange(other.m_file, nullptr);
        m_buffer = std::move(other.m_buffer);
        m_behind = std::move(other.m_behind);
        m_failed = other.m_failed;
        m_errorNumber = other.m_errorNumber;
        m_writing = other.m_writing;
        m_position = other.m_position;
        m_writeBackEarly = other.m_writeBackEarly;
        m_createdEmpty = other.m_createdEmpty;
        m_reserved = std::exchange(other.m_reserved, 0);
        m_zeroBytesLeft = other.m_zeroBytesLeft;
    }
    return *this;
}

FileStream::~FileStream() {
    close();
}

FileStream FileStream::openForReading(const std::string& path) {
    return FileStream(PlatformPath::openFile(path, "rb"));
}

FileStream FileStream::openForWriting(const std::string& path) {
    FileStream stream(NativeFile::createForWriting(path));
    if (stream.isOpen()) {
        stream.m_writing = true;
        stream.m_createdEmpty = true;
        stream.useLargeWriteBuffer();
    }
    return stream;
}

FileStream FileStream::fromHandle(std::intptr_t handle) {
    std::FILE* file = NativeFile::streamOf(handle);
    if (!file) {
        return FileStream();
    }
    FileStream stream(file);
    stream.m_writing = true;
    stream.useLargeWriteBuffer();
    return stream;
}

FileStream FileStream::fromNewFile(std::intptr_t handle) {
    FileStream stream = fromHandle(handle);
    stream.m_createdEmpty = stream.isOpen();
    return stream;
}

size_t FileStream::read(void* data, size_t length) {
    if (!m_file || length == 0) {
        return 0;
    }
    return std::fread(data, 1, length, m_file);
}

size_t FileStream::readAt(uint64_t position, void* data, size_t length) {
    if (!m_file || length == 0 || position > static_cast<uint64_t>(INT64_MAX)) {
        return 0;
    }
    // A frame read through the stream costs a seek and a second read of the
    // piece that ends in the stream's buffer, which the next seek throws away.
    return NativeFile::readAtStream(m_file, position, data, length);
}

std::intptr_t FileStream::duplicateForReading() const {
    return m_file ? NativeFile::reopenForReading(NativeFile::handleOf(m_file)) : NativeFile::kNone;
}

uint64_t FileStream::copyFrom(std::intptr_t handle, uint64_t position, uint64_t length) {
    if (!m_file || !m_writing || length == 0 || hadError()) {
        return 0;
    }
    const uint64_t start = tell();
    if (hadError() || (position - start) % kPage != 0 || !flush()) {
        return 0;
    }
    const NativeFile::Handle out = NativeFile::handleOf(m_file);
    const uint64_t piece = m_writeBackEarly ? kWriteBackPiece : kCopyPiece;
    uint64_t done = 0;
    while (done < length) {
        const uint64_t got = NativeFile::copyRegion(handle, position + done, out, start + done,
                                                    std::min(piece, length - done));
        if (got == 0) {
            break; // the end of the other file, or a copy the system refuses
        }
        if (m_writeBackEarly) {
            // Only a request to start: the sync before the rename reports
            // whether the bytes reached the disk.
            NativeFile::startWriteBack(out, start + done, got);
        }
        done += got;
    }
    // The stream goes on after what was copied, as after a write.
    if (done > 0 && !seek(start + done)) {
        return 0;
    }
    return done;
}

size_t FileStream::write(const void* data, size_t length) {
    if (!m_file || length == 0) {
        return 0;
    }
    errno = 0;
    return counted(m_behind ? m_behind->write(data, length) : std::fwrite(data, 1, length, m_file),
                   length);
}

uint8_t* FileStream::writeRoom(size_t length) {
    return m_behind && length > 0 ? m_behind->room(length) : nullptr;
}

size_t FileStream::keepWritten(size_t length) {
    if (!m_behind || length == 0) {
        return 0;
    }
    return counted(m_behind->keep(length), length);
}

size_t FileStream::counted(size_t written, size_t length) {
    // After a short write the stream no longer knows where it stands.
    if (written != length) {
        fail(m_behind ? m_behind->errorNumber() : errno);
        m_position = -1;
    } else if (m_position >= 0) {
        m_position += static_cast<int64_t>(written);
    }
    return written;
}

bool FileStream::drain() {
    if (m_behind && !m_behind->drain()) {
        fail(m_behind->errorNumber());
        return false;
    }
    return true;
}

void FileStream::fail(int errorNumber) {
    if (m_errorNumber == 0) {
        m_errorNumber = errorNumber;
    }
    m_failed = true;
}

bool FileStream::hadError() const {
    return m_failed || (m_behind && m_behind->failed());
}

int FileStream::errorNumber() const {
    if (m_errorNumber == 0 && m_behind) {
        return m_behind->errorNumber();
    }
    return m_errorNumber;
}

bool FileStream::seek(uint64_t position) {
    // As the C library's seek, which writes out its buffer first.
    const bool moved = drain() && m_file && position <= static_cast<uint64_t>(INT64_MAX) &&
                       NativeFile::seekStream(m_file, static_cast<int64_t>(position), SEEK_SET);
    if (!moved && m_writing) {
        fail(errno);
    }
    m_position = moved ? static_cast<int64_t>(position) : -1;
    return moved;
}

bool FileStream::seekToEnd() {
    m_position = -1;
    return drain() && m_file && NativeFile::seekStream(m_file, 0, SEEK_END);
}

uint64_t FileStream::tell() {
    if (!m_file) {
        return 0;
    }
    if (m_writing && m_position >= 0) {
        return static_cast<uint64_t>(m_position);
    }
    drain();
    const int64_t pos = NativeFile::tellStream(m_file);
    if (pos < 0) {
        if (m_writing) {
            fail(errno);
        }
        return 0;
    }
    if (m_writing) {
        m_position = pos;
    }
    return static_cast<uint64_t>(pos);
}

bool FileStream::flush() {
    drain();
    if (m_file && std::fflush(m_file) != 0) {
        fail(errno);
    }
    return !m_failed;
}

void FileStream::writeBackEarly() {
    m_writeBackEarly = true;
    if (m_behind) {
        m_behind->writeBackEarly();
    }
}

std::time_t FileStream::modificationTime() const {
    return NativeFile::modificationTime(m_file);
}

bool FileStream::reserve(uint64_t size) {
    // Only a file this stream made is known to begin where its bytes do.
    if (!m_file || !m_createdEmpty || size == 0) {
        return false;
    }
    const NativeFile::Handle handle = NativeFile::handleOf(m_file);
    // A pipe or a terminal takes its bytes as they come.
    if (!NativeFile::writesInPlace(handle)) {
        return false;
    }
    // A reservation that ran out of room may keep what it took before it
    // stopped (ext4 does): that too is given back at the close.
    m_reserved = size;
    bool taken = false;
    if (NativeFile::reserve(handle, size, taken) != 0) {
        return false;
    }
    // Without the reservation, pages left unwritten would be holes that a
    // later write into them could find no room for.
    if (!taken || !m_behind) {
        return false;
    }
    m_behind->leaveZeroPagesUnwritten();
    return true;
}

uint64_t FileStream::zeroBytesLeftUnwritten() const {
    return m_behind ? m_behind->zeroBytesLeftUnwritten() : m_zeroBytesLeft;
}

void FileStream::giveBackRoom() {
    const NativeFile::Handle handle = NativeFile::handleOf(m_file);
    const uint64_t size = NativeFile::sizeOf(handle);
    // A file left unfinished keeps what was reserved past its end until it
    // is cut at its own length, which changes none of its bytes; a cut that
    // fails only leaves that room taken.
    if (size < m_reserved) {
        NativeFile::truncate(handle, size);
    }
    m_reserved = 0;
}

bool FileStream::close() {
    if (!m_file) {
        return !m_failed;
    }
    drain();
    m_zeroBytesLeft = zeroBytesLeftUnwritten();
    m_behind.reset();
    if (std::fflush(m_file) != 0) {
        fail(errno);
    }
    if (m_reserved > 0) {
        giveBackRoom();
    }
    if (std::fclose(m_file) != 0) {
        fail(errno);
    }
    m_file = nullptr;
    m_buffer.reset();
    return !m_failed;
}

} // namespace sequence_file::detail
