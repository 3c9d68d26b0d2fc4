#include "FileBytes.h"
#include "FileInternals.h"
#include "HandlerTestSupport.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "sequence_file/ByteOrder.h"
#include "sequence_file/V2FSEQFile.h"
#include "sequence_file/handlers/V2CompressedHandler.h"

#include <gtest/gtest.h>
#include <ostream>

using sequence_file::detail::FileInternals;
using sequence_file::detail::readU16;
using sequence_file::detail::readU32;
using sequence_file::detail::readU64;

namespace {

V2CompressedHandler& compressedHandler(FSEQFile& file) {
    return dynamic_cast<V2CompressedHandler&>(FileInternals::handler(asV2(file)));
}

// The first three fields are the input; framesPerBlock and reserved are the results expected from
// computeMaxBlocks.
struct SizingCase {
    uint32_t frames;
    uint32_t channels;
    int limit;
    uint32_t framesPerBlock;
    uint32_t reserved;
};

// Parameters print by name, so test names stay readable.
void PrintTo(const SizingCase& c, std::ostream* os) {
    *os << c.frames << "x" << c.channels << " limit " << c.limit;
}

class BlockSizing : public ::testing::TestWithParam<SizingCase> {};

TEST_P(BlockSizing, MatchesWorkedExample) {
    const SizingCase c = GetParam();
    auto file = FSEQFile::createFSEQFile("-memory-", 2, CompressionType::zstd, -99);
    file->m_seqNumPeriods = c.frames;
    file->m_seqChannelCount = c.channels;
    auto& handler = compressedHandler(*file);
    EXPECT_EQ(handler.computeMaxBlocks(c.limit), c.reserved);
    EXPECT_EQ(handler.statistics().framesPerBlock, c.framesPerBlock);
    // Once sized, the count stays whatever limit is asked for.
    EXPECT_EQ(handler.computeMaxBlocks(4095), c.reserved);
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, BlockSizing,
                         ::testing::Values(SizingCase{1000, 512, 255, 142, 10},
                                           SizingCase{100000, 100000, 255, 393, 255},
                                           SizingCase{100000, 100000, 4095, 25, 4003},
                                           SizingCase{5, 10, 255, 5, 4},
                                           SizingCase{0, 512, 255, 2, 3}),
                         [](const auto& info) {
                             // The limit belongs in the name: two cases share 100000x100000 and
                             // would otherwise get the same name, which googletest rejects.
                             const SizingCase& c = info.param;
                             return std::to_string(c.frames) + "x" + std::to_string(c.channels) +
                                    "limit" + std::to_string(c.limit);
                         });

// Block starts that the closing rule gives for a frame count, as the writers apply it.
std::vector<uint32_t> simulatedStarts(const V2CompressedHandler& handler, uint32_t frames) {
    std::vector<uint32_t> starts;
    uint32_t inBlock = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        if (inBlock == 0) {
            starts.push_back(f);
        }
        // The rule gets the number of frames in the block before this one. With a first block of
        // ten, frame 9 passes 9 and closes it, so frame 10 starts the next block.
        const uint32_t before = inBlock++;
        if (handler.blockComplete(before, starts.size() == 1,
                                  static_cast<uint32_t>(starts.size()))) {
            inBlock = 0;
        }
    }
    return starts;
}

// With 393 frames per block, block 254 starts at 10 + 253 * 393 = 99439. It is the last of the 255
// reserved, so it stays open for the remaining 561 frames instead of closing after 393.
TEST(BlockRules, LastReservedBlockTakesTheRemainingFrames) {
    auto file = FSEQFile::createFSEQFile("-memory-", 2, CompressionType::zstd, -99);
    file->m_seqNumPeriods = 100000;
    file->m_seqChannelCount = 100000;
    auto& handler = compressedHandler(*file);
    handler.computeMaxBlocks(255);
    auto starts = simulatedStarts(handler, 100000);
    ASSERT_EQ(starts.size(), 255u);
    EXPECT_EQ(starts[1], 10u);
    EXPECT_EQ(starts[2], 403u);
    EXPECT_EQ(starts[254], 99439u);

    // With the higher limit the blocks hold 25 frames and 4003 entries are reserved, so the frames
    // run out first: block 4000 starts at 10 + 3999 * 25 = 99985 and keeps 15 frames.
    auto extended = FSEQFile::createFSEQFile("-memory-", 2, CompressionType::zstd, -99);
    extended->m_seqNumPeriods = 100000;
    extended->m_seqChannelCount = 100000;
    auto& wide = compressedHandler(*extended);
    wide.computeMaxBlocks(4095);
    starts = simulatedStarts(wide, 100000);
    ASSERT_EQ(starts.size(), 4001u);
    EXPECT_EQ(100000 - starts.back(), 15u);
}

// The writers of every kind and mode cut the same blocks.
struct WriterCase {
    // Also used as the test's name, so it may hold just letters, digits and underscores.
    const char* name;
    CompressionType type;
    unsigned threads;
};

// Parameters print by name, so test names stay readable.
void PrintTo(const WriterCase& c, std::ostream* os) {
    *os << c.name;
}

class WrittenBlocks : public ::testing::TestWithParam<WriterCase> {};

// Ten frames go into the first block and 142 into each full one, so the starts are 10, 152, 294
// and so on. The block starting at 862 gets the last 138 frames.
TEST_P(WrittenBlocks, FirstBlockOfTenThenFullBlocks) {
    TempDir dir;
    const std::string path = dir.path("blocks.fseq");
    WriteSpec spec;
    spec.frames = 1000;
    spec.channels = 512;
    spec.type = GetParam().type;
    spec.threads = GetParam().threads;
    ASSERT_TRUE(writeFile(path, spec));
    const auto bytes = readBytes(path);
    // The count has 12 bits: the high half of byte 20 holds the upper four, byte 21 the lower
    // eight. That leaves room for values up to 4095.
    EXPECT_EQ(((bytes[20] >> 4) << 8) | bytes[21], 10); // reserved entries
    const auto blocks = blockTable(bytes);
    std::vector<uint32_t> starts;
    // Starts at the header length and adds up the block lengths, so it equals the file size when
    // nothing else takes up space.
    uint64_t end = readU16(&bytes[4]);
    for (const auto& b : blocks) {
        starts.push_back(b.firstFrame);
        end += b.length;
    }
    EXPECT_EQ(starts, (std::vector<uint32_t>{0, 10, 152, 294, 436, 578, 720, 862}));
    // Unused reserved entries stay zero; the blocks run to the end of the file.
    for (int i = 8; i < 10; ++i) {
        // Table entries are 8 bytes each from byte 32 on. Eight of the ten are used, which leaves
        // those at bytes 96 and 104.
        EXPECT_EQ(readU64(&bytes[32 + 8 * i]), 0u);
    }
    EXPECT_EQ(end, bytes.size());

    // Five frames never fill the first block of ten, so finalizing has to write it out partly
    // filled.
    spec.frames = 5;
    spec.channels = 10;
    ASSERT_TRUE(writeFile(path, spec));
    const auto small = blockTable(readBytes(path));
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0].firstFrame, 0u);
}

// A lost block (too long for the table, not compressed, no memory for it)
// leaves a file that cannot be read back whole: the writer must learn so.
TEST_P(WrittenBlocks, ALostBlockFailsTheFile) {
    TempDir dir;
    LogCapture log;
    WriteSpec spec;
    spec.type = GetParam().type;
    spec.threads = GetParam().threads;
    spec.maxBlockLength = 64;
    auto file = createFile(dir.path("lost.fseq"), spec);
    ASSERT_TRUE(file->writeHeader());
    for (uint32_t f = 0; f < spec.frames; ++f) {
        // The frame is a temporary that dies at the end of this statement, so the writer cannot
        // keep the pointer for later. The call's result is not checked here; the loss is looked
        // for after finalize.
        file->addFrame(f, fullFrame(f, spec.channels).data());
    }
    file->finalize();
    // At least one, since the count of messages may differ between the writers.
    EXPECT_GE(log.countStartingWith("Compressed block 0 of "), 1u);
    EXPECT_TRUE(file->hasWriteError());
    EXPECT_FALSE(file->close());
}

INSTANTIATE_TEST_SUITE_P(Writers, WrittenBlocks,
                         ::testing::Values(WriterCase{"zstdParallel", CompressionType::zstd, 4},
                                           WriterCase{"zstdStream", CompressionType::zstd, 1},
                                           WriterCase{"zlib", CompressionType::zlib, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// What each writer stores, every reader gives back, frame by frame: the
// zstd writer compressing whole blocks on workers or streaming them, and
// the zlib writer, with dense and sparse frames.
struct RoundTripCase {
    const char* name;
    CompressionType type;
    // Processors the writer and the reader plan for (0: the machine's).
    unsigned writeThreads;
    unsigned readThreads;
    ChannelRangeList sparse;
};

// Parameters print by name, so test names stay readable.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, EveryFrameReadsBack) {
    const RoundTripCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.path("show.fseq");
    WriteSpec spec;
    spec.type = c.type;
    spec.frames = 700;
    spec.channels = 900;
    spec.threads = c.writeThreads;
    spec.sparse = c.sparse;
    ASSERT_TRUE(writeFile(path, spec));
    LogCapture log;
    auto file = openFile(path, c.readThreads);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->m_seqNumPeriods, spec.frames);
    for (uint32_t f = 0; f < spec.frames; ++f) {
        ASSERT_EQ(frameBytes(*file, f), storedFrame(f, spec.channels, spec.sparse)) << f;
    }
    EXPECT_EQ(log.errors(), 0u);
}

const ChannelRangeList kRoundTripRanges = {{600, 50}, {0, 100}, {899, 1}};

INSTANTIATE_TEST_SUITE_P(
    Codecs, RoundTrip,
    ::testing::Values(
        RoundTripCase{"zstdParallelDense", CompressionType::zstd, 4, 1, {}},
        RoundTripCase{"zstdParallelSparse", CompressionType::zstd, 4, 1, kRoundTripRanges},
        RoundTripCase{"zstdStreamDense", CompressionType::zstd, 1, 1, {}},
        RoundTripCase{"zstdStreamSparse", CompressionType::zstd, 1, 1, kRoundTripRanges},
        RoundTripCase{"zlibDense", CompressionType::zlib, 0, 0, {}},
        RoundTripCase{"zlibSparse", CompressionType::zlib, 0, 0, kRoundTripRanges}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockTable, EntriesDescribeTheBlocksAndExtendedDataFollows) {
    WriteSpec spec;
    spec.frames = 300;
    spec.channels = 512;
    spec.threads = 4;
    auto file = createFile("-memory-", spec);
    VariableHeader big;
    big.code[0] = 'F';
    big.code[1] = 'E';
    big.data.assign(40, 0xAB);
    big.extendedData = true;
    file->m_variableHeaders.push_back(big);
    ASSERT_TRUE(file->writeHeader());
    for (uint32_t f = 0; f < spec.frames; ++f) {
        file->addFrame(f, fullFrame(f, spec.channels).data());
    }
    file->finalize();
    const auto& image = file->memoryImage();
    const auto& offsets = FileInternals::blockIndex(asV2(*file));
    const auto blocks = blockTable(image);
    ASSERT_EQ(blocks.size(), offsets.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].firstFrame, offsets[i].first);
        EXPECT_EQ(blocks[i].offset, offsets[i].second);
    }
    // The extended data sits right behind the last block, its offset patched in.
    const uint64_t dataStart = blocks.back().offset + blocks.back().length;
    EXPECT_EQ(image.size(), dataStart + 40);
    const uint64_t headerLength = readU16(&image[4]);
    bool found = false;
    for (uint64_t p = readU16(&image[8]); p + 18 <= headerLength; p += 4) {
        if (image[p + 2] == 'E' && image[p + 3] == 'D') {
            EXPECT_EQ(readU64(&image[p + 6]), dataStart);
            found = true;
            break;
        }
    }
    EXPECT_TRUE(found);
}

TEST(BlockTable, NoFramesGivesOneEmptyBlockAndTheError) {
    TempDir dir;
    for (auto type : {CompressionType::zstd, CompressionType::zlib}) {
        // Created anew for each type, so the count of one below covers a single write.
        LogCapture log;
        const std::string path = dir.path("empty.fseq");
        WriteSpec spec;
        spec.frames = 0;
        spec.type = type;
        spec.threads = 4;
        // Writing still reports success without frames; the log message is what tells of the
        // problem.
        ASSERT_TRUE(writeFile(path, spec));
        EXPECT_EQ(log.countStartingWith("Error writing fseq file.  No compressed blocks created."),
                  1u);
        const auto bytes = readBytes(path);
        // One entry: frame 0, length 0; nothing follows the header.
        EXPECT_EQ(readU32(&bytes[32]), 0u);
        EXPECT_EQ(readU32(&bytes[36]), 0u);
        EXPECT_EQ(bytes.size(), readU16(&bytes[4]));
    }
}

TEST(BlockLookup, FindsTheBlockOfEachFrame) {
    auto file = FSEQFile::createFSEQFile("-memory-", 2, CompressionType::zlib, -99);
    auto& v2 = asV2(*file);
    file->m_seqNumPeriods = 1000;
    file->m_seqChannelCount = 4;
    FileInternals::blockIndex(v2) = {{0, 100}, {10, 150}, {152, 400}, {1002, 1000}};
    auto& handler = compressedHandler(*file);
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {
        {0, 0}, {9, 0}, {10, 1}, {151, 1}, {152, 2}, {500, 2}, {1001, 2}};
    for (const auto& [frame, block] : cases) {
        EXPECT_EQ(handler.findBlock(frame), block) << "frame " << frame;
    }
    const auto extent = handler.blockExtent(2);
    EXPECT_EQ(extent.firstFrame, 152u);
    EXPECT_EQ(extent.frameCount, 848u); // clipped at the frame count
    EXPECT_EQ(extent.offset, 400u);
    EXPECT_EQ(extent.length, 600u);
    EXPECT_EQ(handler.blockExtent(3).length, 0u);
}

// The block a read loaded serves its own frames and no other; before any
// read none is loaded.
TEST(BlockLookup, LoadedBlockServesItsFramesOnly) {
    TempDir dir;
    const std::string path = dir.path("blocks.fseq");
    WriteSpec spec;
    spec.type = CompressionType::zlib;
    spec.frames = 1000;
    spec.channels = 512;
    ASSERT_TRUE(writeFile(path, spec));
    const std::vector<StoredBlock> blocks = blockTable(readBytes(path));
    ASSERT_GE(blocks.size(), 3u);
    const uint32_t first = blocks[1].firstFrame;
    const uint32_t next = blocks[2].firstFrame;
    ASSERT_GT(next, first + 1);

    auto file = openFile(path);
    ASSERT_TRUE(file);
    auto& handler = compressedHandler(*file);
    EXPECT_FALSE(handler.loadedBlockServes(0));
    EXPECT_EQ(frameBytes(*file, first + 1), fullFrame(first + 1, spec.channels));
    EXPECT_TRUE(handler.loadedBlockServes(first));
    EXPECT_TRUE(handler.loadedBlockServes(next - 1));
    EXPECT_FALSE(handler.loadedBlockServes(next));
    EXPECT_FALSE(handler.loadedBlockServes(first - 1));
}

} // namespace
