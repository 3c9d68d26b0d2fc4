// What the block reader does alike for every codec, with each codec's own
// wording where its lines differ.
#include "FileBytes.h"
#include "HandlerTestSupport.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "sequence_file/ByteOrder.h"
#include "sequence_file/CompressionType.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using sequence_file::detail::writeU32;

namespace {

// The file shrinks after opening (an open repairs a table that runs past the
// end): the last block is read short. Stored zlib blocks and 60000-channel
// zstd frames make the cut lie beyond what the stream has buffered at the
// open, so the read sees it.
TEST(BlockRead, BlockCutShortReadsZerosWhereBytesAreMissing) {
    struct Case {
        CompressionType type;
        int level;
        uint32_t frames;
        uint32_t channels;
        int blockLimit;
    };
    const Case cases[] = {
        {CompressionType::zstd, -99, 600, 60000, 2},
        {CompressionType::zlib, 0, 1000, 8192, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(compressionTypeName(c.type));
        TempDir dir;
        const std::string path = dir.path("cut.fseq");
        WriteSpec spec;
        spec.type = c.type;
        spec.level = c.level;
        spec.frames = c.frames;
        spec.channels = c.channels;
        spec.blockLimit = c.blockLimit;
        spec.threads = 1;
        ASSERT_TRUE(writeFile(path, spec));
        const StoredBlock last = blockTable(readBytes(path)).back();
        const uint64_t cut = last.offset + last.length / 2;
        ASSERT_GT(cut, 2u << 20);
        LogCapture log;
        auto file = openFile(path, 4);
        ASSERT_TRUE(file);
        std::filesystem::resize_file(path, cut);
        EXPECT_EQ(frameBytes(*file, last.firstFrame), fullFrame(last.firstFrame, c.channels));
        EXPECT_EQ(frameBytes(*file, c.frames - 1), std::vector<uint8_t>(c.channels, 0));
        EXPECT_EQ(log.countStartingWith("Failed to read channel data for frame " +
                                        std::to_string(last.firstFrame) + "!   Needed to read "),
                  1u)
            << log.text();
    }
}

// A header claiming no channels: every block decodes to nothing, so no frame
// lies within its block.
TEST(BlockRead, ZeroChannelBlocksAreNotWithinAnyBlock) {
    struct Case {
        CompressionType type;
        uint32_t frame;
        const char* line;
    };
    const Case cases[] = {
        {CompressionType::zstd, 3,
         "Frame 3 is not within block 0 (frames 0 to 10).  Aborting frame load."},
        {CompressionType::zlib, 12,
         "Frame 12 is not within block 1 (starts at frame 10).  Aborting frame load."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(compressionTypeName(c.type));
        TempDir dir;
        const std::string path = dir.path("show.fseq");
        WriteSpec spec;
        spec.type = c.type;
        spec.frames = 1000;
        spec.threads = 4;
        ASSERT_TRUE(writeFile(path, spec));
        auto bytes = readBytes(path);
        writeU32(&bytes[10], 0);
        writeBytes(path, bytes);
        LogCapture log;
        auto file = openFile(path, 4);
        ASSERT_TRUE(file);
        EXPECT_EQ(frameBytes(*file, c.frame).size(), 0u);
        EXPECT_EQ(log.countStartingWith(c.line), 1u) << log.text();
    }
}

} // namespace
