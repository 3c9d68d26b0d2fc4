#include "FileBytes.h"
#include "FileInternals.h"
#include "HandlerTestSupport.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "sequence_file/ByteOrder.h"
#include "sequence_file/UsableCpus.h"
#include "sequence_file/V2FSEQFile.h"
#include "sequence_file/handlers/SharedWorkers.h"
#include "sequence_file/handlers/V2ZSTDCompressionHandler.h"
#include "sequence_file/handlers/WorkerPool.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>
#include <zstd.h>

using sequence_file::detail::FileInternals;
using sequence_file::detail::readU32;
using sequence_file::detail::SharedWorkers;
using sequence_file::detail::UsableCpus;
using sequence_file::detail::WorkerPool;
using sequence_file::detail::writeU32;

namespace {

TEST(BulkReadBudget, WorkersForSlotSizes) {
    struct Case {
        unsigned threads;
        uint64_t perSlot;
        int workers;
    };
    const uint64_t mib = 1048576;
    const std::vector<Case> cases = {
        {16, 10 * mib, 16}, // 25 slots fit: 16 threads, 17 slots
        {64, 10 * mib, 24}, // 25 slots fit: 24 threads, 25 slots
        {4, 150000000, 0},  // two slots exceed 256 MiB
        {4, 128 * mib, 1},  // exactly two slots
        {4, 128 * mib + 1, 0}, {2, 1000, 2}, {4, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(V2ZSTDCompressionHandler::bulkWorkerCount(c.threads, c.perSlot), c.workers)
            << c.threads << " threads, " << c.perSlot << " bytes";
    }
}

class BulkReading : public ::testing::Test {
  protected:
    // 3000 frames of 4096 channels: a first block of 10 frames, then blocks of 16.
    void write(uint32_t frames = 3000, uint32_t channels = 4096) {
        spec.frames = frames;
        spec.channels = channels;
        spec.threads = 4;
        path = dir.path("show.fseq");
        ASSERT_TRUE(writeFile(path, spec));
    }
    // Decode threads come from the process's pool, which has none on one
    // usable processor: blocks are then decoded as they are read.
    static bool oneProcessor() { return UsableCpus::count() < 2; }
    std::unique_ptr<FSEQFile> open(unsigned threads, int hint) {
        auto file = openFile(path, threads);
        if (file) {
            file->setUsageHint(hint);
        }
        return file;
    }
    void expectFrame(FSEQFile& file, uint32_t frame) {
        ASSERT_EQ(frameBytes(file, frame), fullFrame(frame, spec.channels)) << "frame " << frame;
    }

    TempDir dir;
    WriteSpec spec;
    std::string path;
};

TEST_F(BulkReading, StaysSequentialUnlessAllConditionsHold) {
    write(1000, 512);
    struct Case {
        unsigned threads;
        int hint;
    };
    for (const auto& c : {Case{4, 0}, Case{1, 1}, Case{4, 2}}) {
        LogCapture log;
        auto file = open(c.threads, c.hint);
        ASSERT_TRUE(file);
        expectFrame(*file, 0);
        EXPECT_EQ(handlerStatistics(*file).readAheadThreads, 0u)
            << c.threads << " threads, hint " << c.hint;
        EXPECT_EQ(log.countStartingWith("  Bulk read"), 0u);
    }
    write(5, 512); // one block
    auto single = open(4, 1);
    expectFrame(*single, 4);
    EXPECT_EQ(handlerStatistics(*single).readAheadThreads, 0u);
}

TEST_F(BulkReading, ReadsEveryBlockOnceInOrder) {
    if (oneProcessor()) {
        GTEST_SKIP() << "one usable processor: no decode threads";
    }
    write(1000, 512);
    LogCapture log;
    auto file = open(4, 1);
    ASSERT_TRUE(file);
    for (uint32_t f = 0; f < spec.frames; ++f) {
        expectFrame(*file, f);
    }
    const auto statistics = handlerStatistics(*file);
    EXPECT_EQ(statistics.readAheadThreads, 4u);
    EXPECT_EQ(statistics.readAheadSlots, 5u);
    EXPECT_EQ(statistics.blocksRead, 8u);
    EXPECT_EQ(log.countStartingWith("  Bulk read: 4 workers, "), 1u);
    EXPECT_EQ(log.errors(), 0u);
}

TEST_F(BulkReading, JumpsRestartTheWindow) {
    write();
    auto file = open(4, 1);
    ASSERT_TRUE(file);
    const auto& offsets = FileInternals::blockIndex(asV2(*file));
    ASSERT_GT(offsets.size(), 120u);
    const uint64_t ring = 5;
    auto blocksRead = [&] { return handlerStatistics(*file).blocksRead; };
    // In order up to block 40: the ring is read ahead from there.
    for (uint32_t f = 0; f <= offsets[40].first; ++f) {
        expectFrame(*file, f);
    }
    EXPECT_EQ(blocksRead(), 40 + ring);
    // Within the window: nothing more is read.
    expectFrame(*file, offsets[42].first);
    EXPECT_EQ(blocksRead(), 42 + ring);

    // Back to block 3: everything is dropped and read-ahead starts there;
    // blocks 3 to 7 are in the ring then.
    expectFrame(*file, offsets[3].first + 2);
    EXPECT_EQ(blocksRead(), 42 + 2 * ring);
    expectFrame(*file, offsets[3 + ring - 1].first);
    EXPECT_EQ(blocksRead(), 42 + 2 * ring + ring - 1);
    // Beyond the window: the same restart further on.
    const uint64_t beforeJump = blocksRead();
    expectFrame(*file, offsets[100].first);
    EXPECT_EQ(blocksRead(), beforeJump + ring);
    // Reading on in order from there moves the window along, each block read once.
    for (uint32_t f = offsets[100].first; f < offsets[110].first; ++f) {
        expectFrame(*file, f);
    }
    EXPECT_EQ(blocksRead(), beforeJump + 9 + ring);
}

TEST_F(BulkReading, BudgetDeclinedReadsSequentially) {
    // Two blocks, the second of 150 frames of 1 000 000 channels.
    spec.frames = 160;
    spec.channels = 1000000;
    spec.threads = 2;
    spec.blockLimit = 2;
    path = dir.path("big.fseq");
    {
        auto file = createFile(path, spec);
        ASSERT_TRUE(file && file->writeHeader());
        std::vector<uint8_t> frame(spec.channels);
        for (uint32_t f = 0; f < spec.frames; ++f) {
            std::fill(frame.begin(), frame.end(), static_cast<uint8_t>(f));
            file->addFrame(f, frame.data());
        }
        file->finalize();
        ASSERT_TRUE(file->close());
    }
    LogCapture log;
    auto file = open(4, 1);
    ASSERT_TRUE(file);
    auto last = frameBytes(*file, 159);
    ASSERT_EQ(last.size(), spec.channels);
    EXPECT_EQ(last.front(), 159);
    EXPECT_EQ(last.back(), 159);
    EXPECT_EQ(handlerStatistics(*file).readAheadThreads, 0u);
    EXPECT_EQ(log.countStartingWith("  Bulk read declined: "), 1u);
}

// Rewrites block b of a file as two zstd frames one after the other.
std::vector<uint8_t> splitBlock(const std::vector<uint8_t>& bytes, size_t b) {
    const auto blocks = blockTable(bytes);
    const auto& block = blocks[b];
    std::vector<uint8_t> decoded(ZSTD_getFrameContentSize(&bytes[block.offset], block.length));
    ZSTD_decompress(decoded.data(), decoded.size(), &bytes[block.offset], block.length);
    std::vector<uint8_t> joined;
    const size_t half = decoded.size() / 2 + 123;
    for (auto [from, to] : {std::pair{size_t{0}, half}, std::pair{half, decoded.size()}}) {
        std::vector<uint8_t> part(ZSTD_compressBound(to - from));
        part.resize(ZSTD_compress(part.data(), part.size(), &decoded[from], to - from, 3));
        joined.insert(joined.end(), part.begin(), part.end());
    }
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + block.offset);
    out.insert(out.end(), joined.begin(), joined.end());
    out.insert(out.end(), bytes.begin() + block.offset + block.length, bytes.end());
    const uint32_t count = ((bytes[20] >> 4) << 8) | bytes[21];
    for (uint32_t i = 0; i < count; ++i) {
        if (readU32(&out[32 + 8 * i]) == block.firstFrame && readU32(&out[36 + 8 * i]) != 0) {
            writeU32(&out[36 + 8 * i], static_cast<uint32_t>(joined.size()));
        }
    }
    return out;
}

TEST_F(BulkReading, BlockOfTwoZstdFramesIsDecodedWhole) {
    if (oneProcessor()) {
        GTEST_SKIP() << "one usable processor: no decode threads";
    }
    write(1000, 512);
    writeBytes(path, splitBlock(readBytes(path), 2));
    for (int hint : {1, 0}) {
        LogCapture log;
        auto file = open(4, hint);
        ASSERT_TRUE(file);
        for (uint32_t f = 0; f < spec.frames; ++f) {
            expectFrame(*file, f);
        }
        EXPECT_EQ(handlerStatistics(*file).readAheadThreads, hint == 1 ? 4u : 0u);
        EXPECT_EQ(log.errors(), 0u);
    }
}

// Occupies workers of a pool until it goes, so that jobs handed on after
// it queue up behind the workers it leaves free.
class HeldWorkers {
  public:
    HeldWorkers(WorkerPool& pool, size_t count) : m_pool(pool) {
        for (size_t i = 0; i < count; ++i) {
            m_tickets.push_back(m_pool.submit([this](size_t) {
                std::unique_lock lock(m_mutex);
                ++m_holding;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_released; });
            }));
        }
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this, count] { return m_holding == count; });
    }
    ~HeldWorkers() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
        for (const auto& ticket : m_tickets) {
            m_pool.wait(ticket);
        }
    }

  private:
    WorkerPool& m_pool;
    std::vector<WorkerPool::Ticket> m_tickets;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_holding = 0;
    bool m_released = false;
};

// A file read ahead is deleted with its decodes queued or running on the
// process's workers: it gives up its own jobs and waits for its running one
// only, not for the jobs of other owners (held here until after it is gone,
// so waiting for them would never end), and nothing of it runs afterwards.
TEST_F(BulkReading, DeletedWhileItsDecodesAreQueuedGivesThemUp) {
    write();
    const auto pool = SharedWorkers::compute();
    if (pool->threadCount() < 2) {
        GTEST_SKIP() << "no worker threads to hold";
    }
    const HeldWorkers held(*pool, pool->threadCount() - 1);
    size_t deletedWithQueued = 0;
    for (int round = 0; round < 10; ++round) {
        auto file = open(15, 1);
        expectFrame(*file, 0);
        // One free worker decodes 16 blocks one after another.
        deletedWithQueued += pool->queuedJobs() > 0;
        file.reset();
        EXPECT_EQ(pool->queuedJobs(), 0u);
    }
#ifndef _WIN32
    // Under Wine the one free worker may decode all 16 blocks before the
    // check looks (0 of 10 rounds in one CI run); what must hold there too
    // is that nothing of the file is left queued once it is gone.
    EXPECT_GT(deletedWithQueued, 0u);
#endif
    {
        // Idle: a frame of the last block leaves nothing to read ahead.
        auto file = open(15, 1);
        expectFrame(*file, spec.frames - 1);
        EXPECT_EQ(pool->queuedJobs(), 0u);
    }
}

} // namespace
