#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

namespace sequence_file::detail {

class WriteBehind;

// Owner of one buffered standard I/O stream with 64-bit absolute positioning.
// Closing reports whether everything written reached the file. A stream
// opened for writing writes on a thread of its own where it can; a failed
// write then shows by the next seek, flush or close at the latest. A tell
// answers from the position the stream keeps, without waiting for that
// thread: a writer asks for it once per block.
class FileStream {
  public:
    FileStream();
    explicit FileStream(std::FILE* file);
    FileStream(FileStream&& other) noexcept;
    FileStream& operator=(FileStream&& other) noexcept;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    ~FileStream();

    static FileStream openForReading(const std::string& path);
    static FileStream openForWriting(const std::string& path);
    // Takes over an open descriptor (or handle) for writing at its current
    // position; it is closed with the stream (also when the stream cannot be
    // made).
    static FileStream fromHandle(std::intptr_t handle);
    // As fromHandle, for a file made empty for this stream and positioned at
    // its start, as openForWriting makes one.
    static FileStream fromNewFile(std::intptr_t handle);

    bool isOpen() const { return m_file != nullptr; }

    size_t read(void* data, size_t length);
    // Reads up to length bytes at an absolute position of a stream opened
    // for reading, in one call to the system where it can, without moving
    // the stream's own position; fewer bytes at the end of the file or on an
    // error.
    size_t readAt(uint64_t position, void* data, size_t length);
    // A descriptor (or handle) of its own for reading the open file with
    // positioned reads, from any thread, or -1; the caller closes it.
    std::intptr_t duplicateForReading() const;
    // Copies up to length bytes of another file, from position of handle,
    // to the write position, within the system (which may share the blocks
    // instead of copying them); the stream then stands after them. Returns
    // the bytes copied: fewer at the other file's end or on an error, 0 where
    // the system would not copy between the two (or has no such copy), which
    // the caller then writes itself.
    uint64_t copyFrom(std::intptr_t handle, uint64_t position, uint64_t length);
    size_t write(const void* data, size_t length);
    // Room for length bytes at the write position, valid until the next
    // call on the stream; bytes filled in there are written by keepWritten
    // without a copy. Null when the stream has no such room.
    uint8_t* writeRoom(size_t length);
    size_t keepWritten(size_t length);
    // Takes room for a file this stream made (openForWriting) that will be
    // size bytes long, so that its writes find their blocks taken: each page
    // the file system allocated as it was written cost a fifth of the time
    // of writing a GiB. What the file does not fill is given back when it is
    // closed. Where the system cannot reserve, the writes take their room as
    // they go. Once reserved, whole pages of zeros written past the file's
    // end are left to read back as zeros from the reservation, not copied;
    // true when they are from now on.
    bool reserve(uint64_t size);
    // Bytes of zero pages left unwritten so far.
    uint64_t zeroBytesLeftUnwritten() const;
    bool seek(uint64_t position);
    bool seekToEnd();
    uint64_t tell();
    bool flush();
    // The file is synced once complete (it is to replace another): the disk
    // is started on the bytes as they are written, so that the sync waits
    // only for the last few. Before the first write.
    void writeBackEarly();
    // Last-modification time of the open file, in seconds since 1970.
    std::time_t modificationTime() const;
    // Flushes and closes; false when a write, the flush or the close failed.
    bool close();
    bool hadError() const;
    // What the system said of the first failed write, flush or close (an
    // errno value such as ENOSPC); 0 when it said nothing or nothing failed.
    int errorNumber() const;

  private:
    // Moves the kept position on by a write of length bytes of which
    // written went out; returns written.
    size_t counted(size_t written, size_t length);
    void useLargeWriteBuffer();
    // Cuts a reserved file that was not filled at its own length.
    void giveBackRoom();
    // Marks the stream failed, keeping the first errno given (0: none).
    void fail(int errorNumber);
    // Waits for the bytes written behind: the stream is the caller's again.
    // False when a write behind failed.
    bool drain();

    std::FILE* m_file = nullptr;
    // The stream's buffer; it must outlive the stream, which refers to it.
    std::unique_ptr<char[]> m_buffer;
    std::unique_ptr<WriteBehind> m_behind;
    bool m_failed = false;
    int m_errorNumber = 0;
    // A writer that cannot reposition its stream writes its table and
    // offsets in the wrong place, and the buffered bytes a seek flushes can
    // fail: for writing, a failed seek or tell is a failed write.
    bool m_writing = false;
    // Writing: where the next byte goes, once known (-1 until a seek or a
    // tell has said). A writer asks for it once per block; asking the
    // system each time costs a call.
    int64_t m_position = -1;
    bool m_writeBackEarly = false;
    // Made by openForWriting: the file begins with the stream's first byte.
    bool m_createdEmpty = false;
    // The size room was reserved for (0: none).
    uint64_t m_reserved = 0;
    // What the writing thread left unwritten, once it is gone.
    uint64_t m_zeroBytesLeft = 0;
};

} // namespace sequence_file::detail
