#pragma once

#include "handlers/WorkerPool.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

namespace sequence_file::detail {

// Writes a stream's bytes on the process's writing thread, so that the kernel's copy
// into the page cache overlaps with the work that makes the next bytes.
//
// Bytes are gathered in a few buffers; a full buffer is handed to the
// writing thread and the caller goes on filling the next. The stream itself
// belongs to the writing thread while any buffer is out: the owner drains
// before it touches the stream (seeks, tells, flushes, closes it). Once a
// write has failed, nothing after it is written, so no byte lands anywhere
// but where the caller put it.
class WriteBehind {
  public:
    // Null when the buffers or the thread cannot be had: the caller then
    // writes through the stream itself. The stream must be unbuffered, so
    // that a drained stream has nothing left of its own to write.
    static std::unique_ptr<WriteBehind> create(std::FILE* file);
    // Throws when the buffers or the thread cannot be had.
    explicit WriteBehind(std::FILE* file);
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Takes the bytes; fewer when a failed write is known, which it may be
    // only later: drain() tells for certain.
    size_t write(const void* data, size_t length);
    // Room for length bytes after what is gathered, valid until the next
    // call: bytes filled in there are taken by keep() without a copy. Null
    // for more than a room holds, or once a write has failed.
    unsigned char* room(size_t length);
    // Takes length bytes filled in at room(); 0 when a failed write is known.
    size_t keep(size_t length);
    // Hands on what is gathered and waits until every byte is written;
    // false when any write failed.
    bool drain();
    bool failed() const { return m_failed.load(std::memory_order_acquire); }
    // The errno of the first failed write, when the system named one; else 0.
    int errorNumber() const { return m_errorNumber.load(std::memory_order_acquire); }
    // The file is synced once complete: from now on the disk is asked to
    // take the bytes as they are written, so that the sync waits only for
    // the last few instead of for the whole file. Before the first write.
    void writeBackEarly();
    // The file's room is reserved: whole pages of zeros that would go past
    // its end are skipped rather than written, and read back as zeros all
    // the same. The page holding a buffer's last byte is always written, so
    // that the file's length is that of its bytes at every moment.
    void leaveZeroPagesUnwritten();
    // Bytes of zero pages skipped so far.
    uint64_t zeroBytesLeftUnwritten() const {
        return m_zeroBytesSkipped.load(std::memory_order_acquire);
    }

  private:
    static constexpr size_t kBuffers = 4;
    // What is handed on at a time, and the most a room may take: a room
    // that reaches past the first is moved to the next buffer's start.
    static constexpr size_t kBufferBytes = size_t{1} << 19;
    static constexpr size_t kRoomBytes = size_t{1} << 19;
    static constexpr size_t kWriteBackBytes = size_t{8} << 20;

    // Hands the current buffer's first kBufferBytes (or all it holds, if
    // less) to the thread, and makes the next one current with what was
    // left over.
    void handOn();
    // Waits until the buffer's last write is done, so it may be filled again.
    void reclaim(size_t buffer);
    void writeOut(const unsigned char* data, size_t length);
    // On the writing thread: the first failure's errno is kept.
    void failWith(int error);
    // Writes length bytes as they are, in pieces; false once a write failed.
    bool writeAll(const unsigned char* data, size_t length);
    // Of the bytes from offset on, how many go out before the next run of
    // zero pages that may be skipped, and how long that run is. at is the
    // file position of the buffer's first byte, end the file's length.
    std::pair<size_t, size_t> nextSkippable(const unsigned char* data, size_t offset, size_t length,
                                            uint64_t at, uint64_t end) const;
    // The file position the bytes handed on go to, and the file's length;
    // false when the system does not say.
    bool positionAndLength(uint64_t& at, uint64_t& end) const;
    // On the writing thread: starts the disk on what is written, every
    // kWriteBackBytes.
    void startWriteBack(size_t written);

    std::FILE* m_file;
    std::array<std::unique_ptr<unsigned char[]>, kBuffers> m_buffers;
    std::array<WorkerPool::Ticket, kBuffers> m_tickets;
    std::array<bool, kBuffers> m_handedOn{};
    size_t m_current = 0;
    size_t m_filled = 0;
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_errorNumber{0};
    bool m_writeBackEarly = false;
    size_t m_notWrittenBack = 0; // the writing thread's
    // Set before the buffers it applies to are handed on.
    std::atomic<bool> m_skipZeroPages{false};
    std::atomic<uint64_t> m_zeroBytesSkipped{0};
    // The process's writing thread, shared with other streams.
    std::shared_ptr<WorkerPool> m_pool;
};

} // namespace sequence_file::detail
