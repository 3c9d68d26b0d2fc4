#include "ByteBuilder.h"
#include "FileBytes.h"
#include "HandlerTestSupport.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "sequence_file/FileFastPath.h"
#include "sequence_file/FrameDamage.h"
#include "sequence_file/V2FSEQFile.h"
#include "sequence_file/handlers/V2ZLIBCompressionHandler.h"
#include "sequence_file/handlers/ZlibBlockCodec.h"

#include <algorithm>
#include <cstddef>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using sequence_file::detail::FrameDamage;
using sequence_file::detail::ZlibBlockCodec;

namespace {

TEST(ZlibLevels, KeptOrDefaulted) {
    const std::vector<std::pair<int, int>> cases = {{9, 9},  {0, 0},  {1, 1},
                                                    {10, 3}, {-1, 3}, {-99, 3}};
    for (const auto& [configured, expected] : cases) {
        EXPECT_EQ(ZlibBlockCodec::levelFor(configured), expected) << configured;
    }
}

// The second byte of a zlib stream records how hard the deflater worked.
TEST(ZlibLevels, BlocksAreDeflatedAtTheLevel) {
    TempDir dir;
    const std::vector<std::pair<int, uint8_t>> cases = {
        {9, 0xDA}, {-99, 0x5E}, {10, 0x5E}, {0, 0x01}};
    for (const auto& [level, flags] : cases) {
        WriteSpec spec;
        spec.type = CompressionType::zlib;
        spec.frames = 300;
        spec.level = level;
        const std::string path = dir.path("level.fseq");
        ASSERT_TRUE(writeFile(path, spec));
        const auto bytes = readBytes(path);
        for (const auto& block : blockTable(bytes)) {
            EXPECT_EQ(bytes[block.offset], 0x78);
            EXPECT_EQ(bytes[block.offset + 1], flags) << "level " << level;
        }
        if (level == 0) {
            // Stored blocks: no smaller than the frames they hold.
            const auto blocks = blockTable(bytes);
            EXPECT_GE(blocks[1].length, (blocks[2].firstFrame - blocks[1].firstFrame) * 512u);
        }
    }
}

class ZlibReading : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.path("show.fseq");
        spec.type = CompressionType::zlib;
        spec.frames = 1000;
        spec.channels = 512;
        ASSERT_TRUE(writeFile(path, spec));
    }

    TempDir dir;
    WriteSpec spec;
    std::string path;
};

TEST_F(ZlibReading, FramesOfTheLoadedBlockComeFromMemory) {
    auto file = openFile(path);
    ASSERT_TRUE(file);
    // Block 1 holds frames 10 to 151: inflated whole at the first frame asked.
    EXPECT_EQ(frameBytes(*file, 20), fullFrame(20, 512));
    EXPECT_EQ(handlerStatistics(*file).blocksRead, 1u);
    EXPECT_EQ(handlerStatistics(*file).bytesDecoded, 142u * 512);
    EXPECT_EQ(frameBytes(*file, 151), fullFrame(151, 512));
    EXPECT_EQ(frameBytes(*file, 10), fullFrame(10, 512));
    EXPECT_EQ(handlerStatistics(*file).blocksRead, 1u);
    EXPECT_EQ(handlerStatistics(*file).bytesDecoded, 142u * 512);
    EXPECT_EQ(frameBytes(*file, 152), fullFrame(152, 512));
    EXPECT_EQ(handlerStatistics(*file).blocksRead, 2u);
    // The last block holds frames 862 to 999.
    EXPECT_EQ(frameBytes(*file, 999), fullFrame(999, 512));
    EXPECT_EQ(handlerStatistics(*file).blocksRead, 3u);
    EXPECT_EQ(handlerStatistics(*file).bytesDecoded, (2u * 142 + 138) * 512);
}

struct ZlibDamageCase {
    const char* name;
    // Damage the block's closing check instead of its second stored piece.
    bool check;
};

void PrintTo(const ZlibDamageCase& c, std::ostream* os) {
    *os << c.name;
}

class ZlibDamage : public ::testing::TestWithParam<ZlibDamageCase> {};

TEST_P(ZlibDamage, ReadsZerosFromTheDamageOnAndReportsIt) {
    // Stored (level 0) blocks let the test place the damage exactly: the
    // length check of the second stored piece of a block fails, or the
    // Adler-32 check behind the block's last byte.
    TempDir dir;
    const std::string path = dir.path("stored.fseq");
    WriteSpec spec;
    spec.type = CompressionType::zlib;
    spec.frames = 1000;
    spec.level = 0;
    ASSERT_TRUE(writeFile(path, spec));
    auto bytes = readBytes(path);
    const auto block = blockTable(bytes)[3]; // frames 294 to 435
    const uint64_t piece = block.offset + 2;
    ASSERT_EQ(bytes[piece] & 0x07, 0); // not final, stored
    uint32_t length = bytes[piece + 1] | (bytes[piece + 2] << 8);
    ASSERT_LT(length, 142u * 512);
    std::string message;
    if (GetParam().check) {
        bytes[block.offset + block.length - 1] ^= 0x5A;
        length = 142 * 512; // every byte is good
        message = "Corrupt compressed data in sequence block 3 at frame 435: incorrect data check";
    } else {
        bytes[piece + 5 + length + 3] ^= 0x5A; // the second piece's complement length
        message = "Corrupt compressed data in sequence block 3 at frame " +
                  std::to_string(294 + length / 512) + ": invalid stored block lengths";
    }
    writeBytes(path, bytes);

    // The whole block in memory, and a window of five frames.
    for (uint64_t window : {V2ZLIBCompressionHandler::kMaxDecodedWindow, uint64_t{5 * 512}}) {
        SCOPED_TRACE(window);
        LogCapture log;
        auto file = openFile(path, 0, window);
        ASSERT_TRUE(file);
        const uint32_t intact = length / 512;
        for (uint32_t f = 294; f < 294 + intact; ++f) {
            ASSERT_EQ(frameBytes(*file, f), fullFrame(f, 512)) << f;
        }
        for (uint32_t f = 294 + (length + 511) / 512; f < 436; ++f) {
            ASSERT_EQ(frameBytes(*file, f), std::vector<uint8_t>(512, 0)) << f;
        }
        EXPECT_EQ(frameBytes(*file, 300), fullFrame(300, 512)); // back before the damage
        EXPECT_EQ(frameBytes(*file, 436), fullFrame(436, 512));
        EXPECT_EQ(log.errors(), 1u) << log.text();
        EXPECT_EQ(log.count(spdlog::level::err, message), 1u) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Places, ZlibDamage,
                         ::testing::Values(ZlibDamageCase{"secondStoredPiece", false},
                                           ZlibDamageCase{"closingCheck", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A deflated (level 6) show of 60 frames of 1000 channels in two blocks.
constexpr uint32_t kDeflatedFrames = 60;
constexpr uint32_t kDeflatedChannels = 1000;

bool writeDeflatedShow(const std::string& path) {
    WriteSpec spec;
    spec.type = CompressionType::zlib;
    spec.frames = kDeflatedFrames;
    spec.channels = kDeflatedChannels;
    spec.level = 6;
    return writeFile(path, spec);
}

TEST(ZlibDamagedBlock, DamageInsideDeflateDataIsReported) {
    // Deflate carries no check before the stream's end, so garbage in its
    // data may decode to as many bytes as the block's frames and more: the
    // reader must look past its last frame to see the block is damaged.
    for (const uint32_t from : {2u, 4u}) { // overwritten from half or a quarter from the end
        SCOPED_TRACE(from);
        TempDir dir;
        const std::string path = dir.path("deflated.fseq");
        ASSERT_TRUE(writeDeflatedShow(path));
        auto bytes = readBytes(path);
        const StoredBlock last = blockTable(bytes).back();
        const uint64_t start = last.offset + last.length - last.length / from;
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                  bytes.begin() + static_cast<std::ptrdiff_t>(last.offset + last.length), 0xFF);
        writeBytes(path, bytes);
        LogCapture log;
        auto file = openFile(path);
        ASSERT_TRUE(file);
        for (uint32_t f = last.firstFrame; f < kDeflatedFrames; ++f) {
            frameBytes(*file, f);
        }
        EXPECT_EQ(log.countStartingWith("Corrupt compressed data in sequence block " +
                                        std::to_string(blockTable(bytes).size() - 1) +
                                        " at frame "),
                  1u)
            << log.text();
    }
}

TEST(ZlibDamagedBlock, HeaderCountingFewerFramesIsNotDamage) {
    // The last block holds two frames more than the header counts: they
    // decode to a good end of the stream, so nothing is reported.
    TempDir dir;
    const std::string path = dir.path("fewer.fseq");
    ASSERT_TRUE(writeDeflatedShow(path));
    const uint32_t counted = kDeflatedFrames - 2;
    writeBytes(path, ByteBuilder().bytes(readBytes(path)).patchU32(14, counted).data());
    LogCapture log;
    auto file = openFile(path);
    ASSERT_TRUE(file);
    for (uint32_t f = 0; f < counted; ++f) {
        ASSERT_EQ(frameBytes(*file, f), fullFrame(f, kDeflatedChannels)) << f;
    }
    EXPECT_EQ(log.errors(), 0u) << log.text();
}

// What a reader of every frame in order sees of a file.
struct ZlibReadOutcome {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<LogLine> lines;
    std::vector<FrameDamage::Stretch> stretches;
    bool readAhead = false;
};

ZlibReadOutcome readInOrder(const std::string& path, int hint, bool report) {
    ZlibReadOutcome outcome;
    LogCapture log;
    auto file = openFile(path, 4);
    EXPECT_TRUE(file);
    if (!file) {
        return outcome;
    }
    file->setUsageHint(hint);
    const auto damage = std::make_shared<FrameDamage>();
    if (report) {
        sequence_file::detail::FileFastPath::setDamageReport(*file, damage);
    }
    for (uint32_t f = 0; f < file->m_seqNumPeriods; ++f) {
        outcome.frames.push_back(frameBytes(*file, f));
    }
    outcome.readAhead = handlerStatistics(*file).readAheadSlots > 0;
    file.reset();
    for (const LogLine& line : log.lines()) {
        if (line.text.find("Bulk read") == std::string::npos) {
            outcome.lines.push_back(line); // the line saying how the file is read aside
        }
    }
    outcome.stretches = damage->stretches();
    return outcome;
}

// A caller that reads in order and set a damage report gets zlib blocks
// decoded ahead, with every frame, line and reported stretch of reading block
// by block, whatever the damage; without a report the blocks are read one by
// one, as the log lines of the read-ahead are not zlib's.
TEST(ZlibReadAhead, WithADamageReportGivesWhatReadingBlockByBlockGives) {
    TempDir dir;
    const std::string path = dir.path("show.fseq");
    WriteSpec spec;
    spec.type = CompressionType::zlib;
    spec.frames = 1000;
    spec.level = 6;
    ASSERT_TRUE(writeFile(path, spec));
    const auto clean = readBytes(path);
    const StoredBlock block = blockTable(clean)[3];
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {{"intact", clean}};
    for (uint64_t at = 0; at < block.length; at += block.length / 12) {
        auto changed = clean;
        changed[block.offset + at] ^= 0x24;
        files.emplace_back("byte " + std::to_string(at) + " changed", changed);
    }
    for (const uint64_t end :
         {block.offset + block.length / 2, uint64_t{block.offset}, clean.size() - 10}) {
        files.emplace_back("cut at " + std::to_string(end),
                           std::vector<uint8_t>(clean.begin(), clean.begin() + end));
    }
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        writeBytes(path, bytes);
        for (bool report : {true, false}) {
            SCOPED_TRACE(report ? "damage report" : "log");
            const ZlibReadOutcome ahead = readInOrder(path, 1, report);
            const ZlibReadOutcome byBlock = readInOrder(path, 0, report);
            EXPECT_EQ(ahead.readAhead, report);
            EXPECT_FALSE(byBlock.readAhead);
            EXPECT_EQ(ahead.frames, byBlock.frames);
            EXPECT_EQ(ahead.lines, byBlock.lines);
            EXPECT_EQ(ahead.stretches, byBlock.stretches);
            if (report) {
                EXPECT_EQ(byBlock.stretches.empty(), name == "intact"); // each damage is found
            }
        }
    }
}

} // namespace
