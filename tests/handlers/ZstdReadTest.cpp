#include "FileBytes.h"
#include "HandlerTestSupport.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "sequence_file/ByteOrder.h"
#include "sequence_file/UsableCpus.h"
#include "sequence_file/V2FSEQFile.h"
#include "sequence_file/handlers/V2ZSTDCompressionHandler.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <zstd.h>

using sequence_file::detail::UsableCpus;
using sequence_file::detail::writeU32;

namespace {

class ZstdSequentialReading : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.path("show.fseq");
        spec.frames = 1000;
        spec.channels = 512;
        spec.threads = 4;
        ASSERT_TRUE(writeFile(path, spec));
        file = openFile(path, 4);
        ASSERT_TRUE(file);
    }

    TempDir dir;
    std::string path;
    WriteSpec spec;
    std::unique_ptr<FSEQFile> file;
};

TEST_F(ZstdSequentialReading, DecodesOnlyAsFarAsTheHighestFrameAsked) {
    EXPECT_EQ(frameBytes(*file, 5), fullFrame(5, 512));
    auto statistics = handlerStatistics(*file);
    EXPECT_EQ(statistics.blocksRead, 1u);
    EXPECT_EQ(statistics.bytesDecoded, 6u * 512);
    EXPECT_EQ(statistics.readAheadThreads, 0u);
    EXPECT_EQ(frameBytes(*file, 3), fullFrame(3, 512));
    EXPECT_EQ(frameBytes(*file, 4), fullFrame(4, 512));
    // Served from memory: no decoding further, no block read again.
    statistics = handlerStatistics(*file);
    EXPECT_EQ(statistics.blocksRead, 1u);
    EXPECT_EQ(statistics.bytesDecoded, 6u * 512);
}

TEST_F(ZstdSequentialReading, BackwardJumpReloadsFromTheBlockStart) {
    EXPECT_EQ(frameBytes(*file, 500), fullFrame(500, 512));
    // Block 4 holds frames 436 to 577: decoded from its start up to frame 500.
    EXPECT_EQ(handlerStatistics(*file).blocksRead, 1u);
    EXPECT_EQ(handlerStatistics(*file).bytesDecoded, 65u * 512);
    EXPECT_EQ(frameBytes(*file, 0), fullFrame(0, 512));
    EXPECT_EQ(handlerStatistics(*file).blocksRead, 2u);
    EXPECT_EQ(handlerStatistics(*file).bytesDecoded, 66u * 512);
    EXPECT_EQ(frameBytes(*file, 999), fullFrame(999, 512));
    // Block 7 holds frames 862 to 999.
    EXPECT_EQ(handlerStatistics(*file).blocksRead, 3u);
    EXPECT_EQ(handlerStatistics(*file).bytesDecoded, 66u * 512 + 138 * 512);
}

TEST_F(ZstdSequentialReading, ReadRangesOfADenseFile) {
    file->prepareRead({{100, 20}, {0, 4}, {600, 10}}, 0);
    const auto full = fullFrame(200, 512);
    std::vector<uint8_t> expected(full.begin() + 100, full.begin() + 120);
    expected.insert(expected.end(), full.begin(), full.begin() + 4);
    EXPECT_EQ(frameBytes(*file, 200), expected);
}

// A file of 200 frames of 3000 channels in two blocks (10 and 190 frames),
// so the second block spans several internal zstd blocks.
std::vector<uint8_t> twoBlockFile(TempDir& dir, unsigned threads) {
    WriteSpec spec;
    spec.frames = 200;
    spec.channels = 3000;
    spec.threads = threads;
    spec.blockLimit = 2;
    const std::string path = dir.path("two.fseq");
    EXPECT_TRUE(writeFile(path, spec));
    return readBytes(path);
}

// Offset of the header of internal block n of the zstd frame at start (0 if none).
uint64_t internalBlockHeader(const std::vector<uint8_t>& bytes, uint64_t start, int n) {
    const uint8_t descriptor = bytes[start + 4];
    const bool singleSegment = descriptor & 0x20;
    const int sizeFlag = descriptor >> 6;
    const int dictionarySizes[] = {0, 1, 2, 4};
    const int contentSizes[] = {singleSegment ? 1 : 0, 2, 4, 8};
    uint64_t p = start + 5 + (singleSegment ? 0 : 1) + dictionarySizes[descriptor & 3] +
                 contentSizes[sizeFlag];
    for (int i = 0; p + 3 <= bytes.size(); ++i) {
        if (i == n) {
            return p;
        }
        const uint32_t head = bytes[p] | (bytes[p + 1] << 8) | (bytes[p + 2] << 16);
        const uint32_t type = (head >> 1) & 3;
        const uint32_t size = head >> 3;
        if (head & 1) {
            return 0; // last block
        }
        p += 3 + (type == 1 ? 1 : size);
    }
    return 0;
}

TEST(ZstdDamagedBlock, FramesBeforeTheDamageIntactTheRestZero) {
    TempDir dir;
    auto bytes = twoBlockFile(dir, 4);
    const auto blocks = blockTable(bytes);
    ASSERT_EQ(blocks.size(), 2u);
    ASSERT_EQ(blocks[1].firstFrame, 10u);
    // Give the third internal block of the zstd frame the reserved block type.
    const uint64_t header = internalBlockHeader(bytes, blocks[1].offset, 2);
    ASSERT_NE(header, 0u);
    bytes[header] |= 0x06;
    const std::string path = dir.path("damaged.fseq");
    writeBytes(path, bytes);

    // The whole block in memory, and a window of four frames.
    for (uint64_t window : {V2ZSTDCompressionHandler::kMaxDecodedWindow, uint64_t{4 * 3000}}) {
        SCOPED_TRACE(window);
        LogCapture log;
        auto file = openFile(path, 4, window);
        ASSERT_TRUE(file);
        uint32_t firstBad = 200;
        for (uint32_t f = 0; f < 200; ++f) {
            auto got = frameBytes(*file, f);
            if (firstBad == 200 && got != fullFrame(f, 3000)) {
                firstBad = f;
            }
            if (f > firstBad) {
                EXPECT_EQ(got, std::vector<uint8_t>(3000, 0)) << "frame " << f;
            }
        }
        EXPECT_GT(firstBad, 20u);
        EXPECT_LT(firstBad, 199u);
        EXPECT_EQ(log.countStartingWith("Corrupt compressed data in sequence block 1 at frame "),
                  1u);
        // Back before the damage and past it again: intact, then zeros,
        // and through a window the damage is not reported again.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(frameBytes(*file, 15), fullFrame(15, 3000));
            EXPECT_EQ(frameBytes(*file, 199), std::vector<uint8_t>(3000, 0));
        }
        EXPECT_EQ(log.countStartingWith("Corrupt compressed data in sequence block 1 at frame "),
                  1u);

        // A jump over the damage keeps every frame before it.
        auto jumper = openFile(path, 4, window);
        ASSERT_TRUE(jumper);
        EXPECT_EQ(frameBytes(*jumper, 10), fullFrame(10, 3000));
        EXPECT_EQ(frameBytes(*jumper, 199), std::vector<uint8_t>(3000, 0));
        for (uint32_t f = 11; f < firstBad; ++f) {
            ASSERT_EQ(frameBytes(*jumper, f), fullFrame(f, 3000)) << "frame " << f;
        }
        EXPECT_EQ(frameBytes(*jumper, firstBad + 1), std::vector<uint8_t>(3000, 0));
    }
}

// Every frame of the file through the sequential reader or the read-ahead
// workers; the error lines they log.
size_t errorsReadingAll(const std::string& path, bool readAhead, uint32_t frames) {
    LogCapture log;
    auto file = openFile(path, 4);
    EXPECT_TRUE(file);
    if (!file) {
        return 0;
    }
    if (readAhead) {
        file->setUsageHint(1);
    }
    for (uint32_t f = 0; f < frames; ++f) {
        frameBytes(*file, f);
    }
    // Decode threads come from the process's pool, which has none on one
    // usable processor.
    EXPECT_EQ(handlerStatistics(*file).readAheadThreads > 0, readAhead && UsableCpus::count() > 1);
    return log.errors();
}

// Each block carries zstd's checksum of its content, so a changed byte is
// found even where it still decodes, by either reader.
TEST(ZstdDamagedBlock, ChangedByteAnywhereInABlockIsDamage) {
    TempDir dir;
    const auto bytes = twoBlockFile(dir, 4);
    const auto blocks = blockTable(bytes);
    ASSERT_EQ(blocks.size(), 2u);
    const std::string path = dir.path("changed.fseq");
    const uint64_t step = std::max<uint64_t>(blocks[1].length / 40, 1);
    for (uint64_t at = 0; at < blocks[1].length; at += step) {
        SCOPED_TRACE(at);
        auto changed = bytes;
        changed[blocks[1].offset + at] ^= 0x10;
        writeBytes(path, changed);
        for (bool readAhead : {false, true}) {
            EXPECT_GE(errorsReadingAll(path, readAhead, 200), 1u) << readAhead;
        }
    }
}

// Blocks written without a checksum (as older files are) read as they
// always did: every frame, no error.
TEST(ZstdDamagedBlock, BlocksWithoutChecksumReadAsBefore) {
    TempDir dir;
    const auto bytes = twoBlockFile(dir, 4);
    const auto blocks = blockTable(bytes);
    ASSERT_EQ(blocks.size(), 2u);
    std::vector<uint8_t> old(bytes.begin(), bytes.begin() + blocks[0].offset);
    for (size_t b = 0; b < blocks.size(); ++b) {
        std::vector<uint8_t> frames(
            ZSTD_getFrameContentSize(bytes.data() + blocks[b].offset, blocks[b].length));
        ASSERT_EQ(ZSTD_decompress(frames.data(), frames.size(), bytes.data() + blocks[b].offset,
                                  blocks[b].length),
                  frames.size());
        std::vector<uint8_t> plain(ZSTD_compressBound(frames.size()));
        plain.resize(ZSTD_compress(plain.data(), plain.size(), frames.data(), frames.size(), 3));
        writeU32(old.data() + 32 + 8 * b + 4, static_cast<uint32_t>(plain.size()));
        old.insert(old.end(), plain.begin(), plain.end());
    }
    const std::string path = dir.path("old.fseq");
    writeBytes(path, old);
    for (bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead);
        LogCapture log;
        auto file = openFile(path, 4);
        ASSERT_TRUE(file);
        if (readAhead) {
            file->setUsageHint(1);
        }
        for (uint32_t f = 0; f < 200; ++f) {
            ASSERT_EQ(frameBytes(*file, f), fullFrame(f, 3000)) << f;
        }
        EXPECT_EQ(log.errors(), 0u) << log.text();
    }
}

TEST(ZstdDamagedBlock, DamagedBlockAfterALargerOneShowsNothingOfIt) {
    TempDir dir;
    auto bytes = twoBlockFile(dir, 4);
    const auto blocks = blockTable(bytes);
    ASSERT_EQ(blocks.size(), 2u);
    const uint64_t header = internalBlockHeader(bytes, blocks[0].offset, 0);
    ASSERT_NE(header, 0u);
    bytes[header] |= 0x06;
    const std::string path = dir.path("damaged.fseq");
    writeBytes(path, bytes);
    LogCapture log;
    auto file = openFile(path, 4);
    ASSERT_TRUE(file);
    EXPECT_EQ(frameBytes(*file, 100), fullFrame(100, 3000));
    // Block 0 reuses the buffer of block 1: none of block 1 may show through.
    for (uint32_t f = 0; f < 10; ++f) {
        EXPECT_EQ(frameBytes(*file, f), std::vector<uint8_t>(3000, 0)) << f;
    }
    EXPECT_EQ(log.countStartingWith("Corrupt compressed data in sequence block 0 at frame 0: "),
              1u);
}

} // namespace
