#include "FileBytes.h"
#include "FileInternals.h"
#include "HandlerTestSupport.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "sequence_file/FileFastPath.h"
#include "sequence_file/StoredFrames.h"
#include "sequence_file/V2FSEQFile.h"
#include "sequence_file/handlers/V2ZSTDCompressionHandler.h"
#include "sequence_file/handlers/ZstdBlockCodec.h"
#include "sequence_file/handlers/ZstdCompressContext.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <zstd.h>

using sequence_file::detail::FileFastPath;
using sequence_file::detail::FileInternals;
using sequence_file::detail::StoredFrames;
using sequence_file::detail::ZstdBlockCodec;
using sequence_file::detail::ZstdCompressContext;

namespace {

// Every thread count gives the same bytes, one thread (the stream) included.
// Stored deflate blocks (level 0) fall where the input arrives, so zlib is
// tried at that level too, dense and sparse.
struct SameOutputCase {
    const char* name;
    CompressionType type;
    int level;
    ChannelRangeList sparse;
};

class SameOutput : public ::testing::TestWithParam<SameOutputCase> {};

TEST_P(SameOutput, DoesNotDependOnTheThreadCount) {
    const SameOutputCase& c = GetParam();
    TempDir dir;
    WriteSpec spec;
    spec.frames = 1500;
    spec.channels = 2000;
    spec.level = c.level;
    spec.type = c.type;
    spec.sparse = c.sparse;
    std::vector<uint8_t> reference;
    for (unsigned threads : {2u, 3u, 8u, 15u, 1u}) {
        if (threads == 1 && spec.type == CompressionType::zstd) {
            continue; // zstd's own workers split a stream into other frames
        }
        const std::string path = dir.path(std::to_string(threads) + "-threads.fseq");
        spec.threads = threads;
        ASSERT_TRUE(writeFile(path, spec));
        auto bytes = readBytes(path);
        if (reference.empty()) {
            reference = bytes;
        } else {
            EXPECT_EQ(bytes, reference) << threads << " threads";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Compressions, SameOutput,
                         ::testing::Values(SameOutputCase{"zstd", CompressionType::zstd, 5, {}},
                                           SameOutputCase{"zlib", CompressionType::zlib, 5, {}},
                                           SameOutputCase{
                                               "zlibStored", CompressionType::zlib, 0, {}},
                                           SameOutputCase{"zlibStoredSparse",
                                                          CompressionType::zlib,
                                                          0,
                                                          {{600, 50}, {0, 100}, {1999, 1}}}),
                         [](const auto& info) { return std::string(info.param.name); });

class ParallelWriting : public ::testing::TestWithParam<CompressionType> {};

// A file abandoned halfway (deleted without finalize) stops its workers:
// blocks still in flight are dropped and nothing more reaches the file,
// also while the workers read the frames from an uncompressed source.
TEST_P(ParallelWriting, AbandonedFileStopsItsWorkers) {
    TempDir dir;
    WriteSpec spec;
    spec.frames = 400;
    spec.channels = 65536; // blocks of two 64 KiB frames
    spec.type = GetParam();
    spec.threads = 4;
    WriteSpec sourceSpec = spec;
    sourceSpec.frames = 40;
    sourceSpec.type = CompressionType::none;
    const std::string sourcePath = dir.path("source.fseq");
    ASSERT_TRUE(writeFile(sourcePath, sourceSpec));
    auto source = openFile(sourcePath);
    source->prepareRead({{0, spec.channels}});
    const std::shared_ptr<const StoredFrames> stored = FileFastPath::storedFrames(*source);
    for (bool fromSource : {false, true}) {
        if (fromSource && !stored) {
            continue; // Windows: no positioned reads that threads share
        }
        SCOPED_TRACE(fromSource ? "frames left in the source" : "frames handed over");
        const std::string path = dir.path(fromSource ? "fromSource.fseq" : "handedOver.fseq");
        uint64_t written = 0;
        {
            auto file = createFile(path, spec);
            ASSERT_TRUE(file->writeHeader());
            if (fromSource) {
                ASSERT_EQ(FileFastPath::addStoredFrames(*file, 0, 40, stored), 40u);
            }
            for (uint32_t f = 0; f < 40 && !fromSource; ++f) {
                file->addFrame(f, fullFrame(f, spec.channels).data());
            }
            // Four blocks compressed at once and twelve queued behind them.
            EXPECT_EQ(handlerStatistics(*file).blocksInFlight, 16u);
            written = file->tell();
        }
        EXPECT_LE(std::filesystem::file_size(path), written);
    }
}

INSTANTIATE_TEST_SUITE_P(Compressions, ParallelWriting,
                         ::testing::Values(CompressionType::zstd, CompressionType::zlib),
                         [](const auto& info) {
                             return std::string(compressionTypeName(info.param));
                         });

struct LevelCase {
    int configured;
    bool firstBlock;
    unsigned version;
    int expected;
};

TEST(ZstdLevels, RulesOfTheBlockLevel) {
    const std::vector<LevelCase> cases = {
        {-99, false, 10504, 3},
        {26, false, 10504, 3},
        {-26, false, 10504, 3},
        {19, false, 10504, 19},
        {25, false, 10504, 25},
        {-25, false, 10504, -25},
        {0, false, 10504, 0},
        {19, true, 10504, -5},
        {-99, true, 10504, -5},
        // Libraries before 1.3.6 have no negative levels.
        {19, true, 10305, 19},
        {-7, false, 10305, 0},
        {-99, true, 10305, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZstdBlockCodec::levelFor(c.configured, c.firstBlock, c.version), c.expected)
            << c.configured << (c.firstBlock ? " first" : "") << " v" << c.version;
    }
}

std::vector<uint8_t> compressAt(const std::vector<uint8_t>& data, int level) {
    ZstdCompressContext cctx;
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
    std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
    size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), data.data(), data.size());
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

TEST(ZstdLevels, FirstBlockFastTheOthersAtTheChosenLevel) {
    TempDir dir;
    const std::string path = dir.path("levels.fseq");
    WriteSpec spec;
    spec.frames = 300;
    spec.channels = 512;
    spec.level = 19;
    spec.threads = 4;
    ASSERT_TRUE(writeFile(path, spec));
    const auto bytes = readBytes(path);
    const auto blocks = blockTable(bytes);
    ASSERT_GE(blocks.size(), 3u);
    for (size_t b = 0; b < 2; ++b) {
        const uint32_t end = blocks[b + 1].firstFrame;
        std::vector<uint8_t> data;
        for (uint32_t f = blocks[b].firstFrame; f < end; ++f) {
            auto frame = fullFrame(f, spec.channels);
            data.insert(data.end(), frame.begin(), frame.end());
        }
        std::vector<uint8_t> stored(bytes.begin() + blocks[b].offset,
                                    bytes.begin() + blocks[b].offset + blocks[b].length);
        EXPECT_EQ(stored, compressAt(data, b == 0 ? -5 : 19)) << "block " << b;
    }
}

// Small blocks: four compressed at once (one per thread) and three times as
// many queued behind them, so that a thread done with one finds the next.
TEST(ZstdParallelWriting, AtMostFourSmallBlocksPerThreadInFlight) {
    WriteSpec spec;
    spec.frames = 400;
    spec.channels = 65536; // blocks of two 64 KiB frames
    spec.threads = 4;
    auto file = createFile("-memory-", spec);
    ASSERT_TRUE(file->writeHeader());
    const size_t header = file->memoryImage().size();
    std::vector<uint8_t> frame(spec.channels, 7);
    // Blocks shorter than ten frames: the first is as long as the others.
    // Frames 0 to 31 make sixteen blocks: sixteen tasks, nothing written yet.
    for (uint32_t f = 0; f < 32; ++f) {
        file->addFrame(f, frame.data());
    }
    EXPECT_EQ(handlerStatistics(*file).blocksInFlight, 16u);
    EXPECT_EQ(handlerStatistics(*file).blocksInFlightLimit, 16u);
    EXPECT_EQ(handlerStatistics(*file).bytesInFlight, 32u * spec.channels);
    EXPECT_EQ(file->memoryImage().size(), header);
    // The seventeenth block goes out only once the first has been written.
    file->addFrame(32, frame.data());
    file->addFrame(33, frame.data());
    EXPECT_EQ(handlerStatistics(*file).blocksInFlight, 16u);
    EXPECT_EQ(handlerStatistics(*file).bytesInFlight, 32u * spec.channels);
    const size_t firstBlock = file->memoryImage().size() - header;
    EXPECT_GT(firstBlock, 0u);
    for (uint32_t f = 10; f < spec.frames; ++f) {
        file->addFrame(f, frame.data());
    }
    file->finalize();
    EXPECT_FALSE(handlerStatistics(*file).streamed);
    EXPECT_EQ(handlerStatistics(*file).blocksInFlight, 0u);
    EXPECT_EQ(handlerStatistics(*file).bytesInFlight, 0u);
    const auto blocks = blockTable(file->memoryImage());
    ASSERT_EQ(blocks.size(), 200u);
    EXPECT_EQ(blocks[1].firstFrame, 2u);
    EXPECT_EQ(blocks[0].length, firstBlock);
}

// Each block in flight costs its bytes, its output and its worker's
// compressor, which at high levels outweighs the block: the 512 MiB budget
// holds at any level. Blocks this large are not queued beyond the workers.
TEST(ZstdParallelWriting, BlocksInFlightFitTheBudgetAtAnyLevel) {
    struct Case {
        uint32_t channels; // blocks of two frames
        int level;
        uint64_t atLeast;
        uint64_t atMost;
        bool pieced = false;
    };
    WriteSpec spec;
    spec.threads = 16;
    // At level 22 a compressor for a 16 MiB block takes up to 256 MiB: two
    // fit; for an 8 MiB block 129 MiB: three fit, and a block queued
    // behind them would still fit the budget, but not its compressor once a
    // fourth worker took it. Blocks above 16 MiB are compressed in pieces:
    // at level 3 every thread takes one, at level 22 a compressor with its
    // window takes more than half the budget.
    for (const Case& c : {Case{8388608, 3, 8, 15}, Case{8388608, 22, 1, 2}, Case{4194304, 22, 1, 3},
                          Case{16777216, 3, 16, 16, true}, Case{16777216, 22, 1, 1, true}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, level " << c.level);
        spec.channels = c.channels;
        spec.level = c.level;
        auto file = createFile("-memory-", spec);
        ASSERT_TRUE(file->writeHeader());
        // The first frame settles the mode; no block is complete yet, so the
        // file is abandoned before anything is compressed.
        file->addFrame(0, fullFrame(0, spec.channels).data());
        const auto statistics = handlerStatistics(*file);
        EXPECT_GE(statistics.parallelBlocks, c.atLeast);
        EXPECT_LE(statistics.parallelBlocks, c.atMost);
        EXPECT_EQ(statistics.blocksInFlightLimit, statistics.parallelBlocks);
        EXPECT_EQ(statistics.pieced, c.pieced);
    }
}

// Blocks too large to hold several in memory are streamed on any machine;
// the file reads back the same either way.
TEST(ZstdStreamWriting, BlocksAboveTheParallelLimitAreStreamed) {
    struct Case {
        uint64_t maxParallelBlock;
        bool streamed;
    };
    const uint32_t channels = 65536; // blocks of two 64 KiB frames
    for (const Case& c : {Case{2 * channels, false}, Case{2 * channels - 1, true}}) {
        SCOPED_TRACE(c.maxParallelBlock);
        TempDir dir;
        const std::string path = dir.path("large.fseq");
        WriteSpec spec;
        spec.frames = 60;
        spec.channels = channels;
        spec.threads = 4;
        spec.maxParallelBlock = c.maxParallelBlock;
        auto file = createFile(path, spec);
        ASSERT_TRUE(file->writeHeader());
        const uint64_t header = file->tell();
        for (uint32_t f = 0; f < spec.frames; ++f) {
            file->addFrame(f, fullFrame(f, channels).data());
            if (f == 7) {
                // Four blocks made: on tasks they are all still in flight.
                EXPECT_EQ(handlerStatistics(*file).streamed, c.streamed);
                EXPECT_EQ(handlerStatistics(*file).blocksInFlight, c.streamed ? 0u : 4u);
                EXPECT_EQ(file->tell() > header, c.streamed);
            }
        }
        file->finalize();
        ASSERT_TRUE(file->close());
        auto reread = openFile(path, 1);
        ASSERT_TRUE(reread);
        ASSERT_EQ(FileInternals::blockIndex(asV2(*reread)).size(), 31u); // 30 blocks and the end
        for (uint32_t f = 0; f < spec.frames; ++f) {
            ASSERT_EQ(frameBytes(*reread, f), fullFrame(f, channels)) << f;
        }
    }
}

TEST(ZstdStreamWriting, LastBlockIsLoggedWithItsFrameCount) {
    LogCapture log;
    WriteSpec spec;
    spec.threads = 1;
    spec.maxParallelBlock = 1;
    // 100 frames: the first block of 10, then one of the remaining 90.
    ASSERT_TRUE(writeFile("-memory-", spec));
    EXPECT_EQ(
        log.count(spdlog::level::debug, "  Finalized last block of data.  Frames in block: 90."),
        1u);
}

// One hardware thread compresses the same whole blocks as several, on the
// thread that adds the frames, one block at a time.
TEST(ZstdParallelWriting, OneMachineThreadCompressesWholeBlocksItself) {
    WriteSpec spec;
    spec.frames = 300;
    spec.threads = 1;
    auto file = createFile("-memory-", spec);
    ASSERT_TRUE(file->writeHeader());
    for (uint32_t f = 0; f < spec.frames; ++f) {
        file->addFrame(f, fullFrame(f, spec.channels).data());
        ASSERT_LE(handlerStatistics(*file).blocksInFlight, 1u);
    }
    EXPECT_FALSE(handlerStatistics(*file).streamed);
    EXPECT_EQ(handlerStatistics(*file).parallelBlocks, 1u);
    file->finalize();
}

// A file's bytes do not depend on the machine: one hardware thread or many,
// blocks compressed whole or streamed (each streamed block's size is known
// in advance and recorded, as a whole block's is).
TEST(ZstdWriting, SameBytesWhateverTheThreadsAndTheWriter) {
    struct Case {
        const char* name;
        CompressionType type;
        ChannelRangeList sparse;
    };
    const Case cases[] = {
        {"zstdDense", CompressionType::zstd, {}},
        {"zstdSparse", CompressionType::zstd, {{600, 50}, {0, 100}}},
        {"zlibDense", CompressionType::zlib, {}},
    };
    struct Writer {
        unsigned threads;
        uint64_t maxParallelBlock;
    };
    const Writer writers[] = {{1, 0}, {2, 0}, {7, 0}, {1, 1}, {4, 1}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> reference;
        for (const Writer& w : writers) {
            SCOPED_TRACE(testing::Message()
                         << w.threads << " threads, limit " << w.maxParallelBlock);
            WriteSpec spec;
            spec.frames = 3000;
            spec.channels = 900;
            spec.type = c.type;
            spec.sparse = c.sparse;
            spec.threads = w.threads;
            spec.maxParallelBlock = w.maxParallelBlock;
            const std::string path = dir.path("show.fseq");
            ASSERT_TRUE(writeFile(path, spec));
            const auto bytes = readBytes(path);
            ASSERT_GT(blockTable(bytes).size(), 2u);
            if (reference.empty()) {
                reference = bytes;
            }
            EXPECT_EQ(bytes, reference);
        }
    }
}

} // namespace
