#include "WriteBehind.h"

#include "UsableCpus.h"
#include "handlers/SharedWorkers.h"
#include "sequence_file/platform/NativeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace sequence_file::detail {

namespace {
// The thread writes in pieces of this size. Pieces of 2 MiB and more were
// copied into the page cache several times slower after other large writes
// (the kernel then looks for room for huge pages); from 128 KiB to 512 KiB
// the cost of a GiB fell by a tenth.
constexpr size_t kWritePiece = size_t{1} << 19;
constexpr size_t kPage = 4096;
const unsigned char kZeroPage[kPage] = {};

bool isZeroPage(const unsigned char* page) {
    // A page that holds data differs within its first bytes, mostly.
    return std::memcmp(page, kZeroPage, kPage) == 0;
}
} // namespace

std::unique_ptr<WriteBehind> WriteBehind::create(std::FILE* file) {
    // On one usable processor the writes would only take turns with the
    // work that makes them.
    if (!file || UsableCpus::count() < 2) {
        return nullptr;
    }
    try {
        auto behind = std::make_unique<WriteBehind>(file);
        if (behind->m_pool->threadCount() == 0) {
            return nullptr; // the pool would write on the caller's thread
        }
        return behind;
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
    return nullptr;
}

WriteBehind::WriteBehind(std::FILE* file) : m_file(file) {
    for (auto& buffer : m_buffers) {
        buffer = std::make_unique_for_overwrite<unsigned char[]>(kBufferBytes + kRoomBytes);
    }
    m_pool = SharedWorkers::writer();
}

WriteBehind::~WriteBehind() {
    // The writing thread is shared: this stream's buffers not yet written
    // are given up, one being written is waited for.
    if (m_pool) {
        for (size_t buffer = 0; buffer < kBuffers; ++buffer) {
            if (m_handedOn[buffer]) {
                m_pool->cancel(m_tickets[buffer]);
                m_pool->wait(m_tickets[buffer]);
            }
        }
    }
}

size_t WriteBehind::write(const void* data, size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t taken = 0;
    while (taken < length && !failed()) {
        const size_t piece = std::min(length - taken, kBufferBytes - m_filled);
        std::memcpy(m_buffers[m_current].get() + m_filled, bytes + taken, piece);
        m_filled += piece;
        taken += piece;
        if (m_filled == kBufferBytes) {
            handOn();
        }
    }
    return failed() ? 0 : taken;
}

unsigned char* WriteBehind::room(size_t length) {
    if (length > kRoomBytes || failed()) {
        return nullptr;
    }
    return m_buffers[m_current].get() + m_filled;
}

size_t WriteBehind::keep(size_t length) {
    m_filled += length;
    if (m_filled >= kBufferBytes) {
        handOn();
    }
    return failed() ? 0 : length;
}

bool WriteBehind::drain() {
    if (m_filled > 0) {
        handOn();
    }
    for (size_t buffer = 0; buffer < kBuffers; ++buffer) {
        reclaim(buffer);
    }
    return !failed();
}

void WriteBehind::handOn() {
    const unsigned char* data = m_buffers[m_current].get();
    const size_t length = std::min(m_filled, kBufferBytes);
    const size_t leftOver = m_filled - length;
    try {
        m_tickets[m_current] =
            m_pool->submit([this, data, length](size_t) { writeOut(data, length); });
        m_handedOn[m_current] = true;
    } catch (const std::bad_alloc&) {
        // No room for the job: written here, after the ones before it.
        for (size_t buffer = 0; buffer < kBuffers; ++buffer) {
            if (buffer != m_current) {
                reclaim(buffer);
            }
        }
        writeOut(data, length);
    }
    m_current = (m_current + 1) % kBuffers;
    reclaim(m_current);
    // The thread reads only the handed part; the rest is still ours.
    std::memcpy(m_buffers[m_current].get(), data + length, leftOver);
    m_filled = leftOver;
}

void WriteBehind::reclaim(size_t buffer) {
    if (!m_handedOn[buffer]) {
        return;
    }
    // A job that was dropped or threw did not write its bytes.
    if (!m_pool->wait(m_tickets[buffer])) {
        m_failed.store(true, std::memory_order_release);
    }
    m_tickets[buffer] = WorkerPool::Ticket();
    m_handedOn[buffer] = false;
}

void WriteBehind::writeBackEarly() {
    m_writeBackEarly = true;
}

void WriteBehind::leaveZeroPagesUnwritten() {
    m_skipZeroPages.store(true, std::memory_order_release);
}

void WriteBehind::writeOut(const unsigned char* data, size_t length) {
    uint64_t at = 0;
    uint64_t end = 0;
    const bool skipping =
        m_skipZeroPages.load(std::memory_order_acquire) && positionAndLength(at, end);
    size_t done = 0;
    while (done < length && !failed()) {
        const auto [plain, zeros] = skipping ? nextSkippable(data, done, length, at, end)
                                             : std::pair<size_t, size_t>{length - done, 0};
        if (!writeAll(data + done, plain)) {
            break;
        }
        done += plain;
        if (zeros == 0) {
            continue;
        }
        if (!NativeFile::seekStream(m_file, static_cast<int64_t>(zeros), SEEK_CUR)) {
            failWith(errno);
            break;
        }
        m_zeroBytesSkipped.fetch_add(zeros, std::memory_order_acq_rel);
        done += zeros;
    }
    startWriteBack(done);
}

bool WriteBehind::writeAll(const unsigned char* data, size_t length) {
    size_t done = 0;
    while (done < length && !failed()) {
        const size_t piece = std::min(length - done, kWritePiece);
        const size_t written = std::fwrite(data + done, 1, piece, m_file);
        if (written != piece) {
            failWith(errno);
        }
        done += written;
    }
    return !failed();
}

void WriteBehind::failWith(int error) {
    // errno is this thread's: kept before anything else can change it.
    int expected = 0;
    m_errorNumber.compare_exchange_strong(expected, error, std::memory_order_acq_rel);
    m_failed.store(true, std::memory_order_release);
}

bool WriteBehind::positionAndLength(uint64_t& at, uint64_t& end) const {
    const int64_t position = NativeFile::tellStream(m_file);
    if (position < 0) {
        return false;
    }
    at = static_cast<uint64_t>(position);
    end = NativeFile::sizeOf(NativeFile::handleOf(m_file));
    return true;
}

std::pair<size_t, size_t> WriteBehind::nextSkippable(const unsigned char* data, size_t offset,
                                                     size_t length, uint64_t at,
                                                     uint64_t end) const {
    // Only whole pages of the file, past what it holds (bytes written there
    // before, even zeros over data, must be written again), and never the
    // page of the last byte.
    size_t first = static_cast<size_t>((kPage - at % kPage) % kPage);
    if (end > at) {
        first = static_cast<size_t>(
            std::max<uint64_t>(first, end - at + (kPage - end % kPage) % kPage));
    }
    if (offset > first) {
        first += (offset - first + kPage - 1) / kPage * kPage;
    }
    for (size_t page = first; page + kPage < length; page += kPage) {
        if (!isZeroPage(data + page)) {
            continue;
        }
        size_t stop = page + kPage;
        while (stop + kPage < length && isZeroPage(data + stop)) {
            stop += kPage;
        }
        return {page - offset, stop - page};
    }
    return {length - offset, 0};
}

void WriteBehind::startWriteBack(size_t written) {
    if (!m_writeBackEarly) {
        return;
    }
    m_notWrittenBack += written;
    if (m_notWrittenBack < kWriteBackBytes) {
        return;
    }
    m_notWrittenBack = 0;
    // Only a start: what fails on the way to the disk, the sync reports.
    NativeFile::startWriteBack(NativeFile::handleOf(m_file), 0, 0);
}

} // namespace sequence_file::detail
