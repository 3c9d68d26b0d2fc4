#include "FileBytes.h"
#include "HandlerTestSupport.h"
#include "TempDir.h"
#include "sequence_file/V2FSEQFile.h"
#include "sequence_file/handlers/V2ZLIBCompressionHandler.h"
#include "sequence_file/handlers/V2ZSTDCompressionHandler.h"

#include <gtest/gtest.h>
#include <random>

namespace {

const uint32_t kChannels = 512;

WriteSpec showSpec(CompressionType type) {
    WriteSpec spec;
    spec.type = type;
    spec.frames = 1000;
    spec.channels = kChannels;
    return spec;
}

// A block larger than the reader's window is decoded through it: memory stays
// at the window's size, and every frame, in any order, reads as written.
TEST(DecodedWindow, EveryFrameInAnyOrderThroughASmallWindow) {
    for (CompressionType type : {CompressionType::zstd, CompressionType::zlib}) {
        SCOPED_TRACE(static_cast<int>(type));
        TempDir dir;
        const std::string path = dir.path("show.fseq");
        const WriteSpec spec = showSpec(type);
        ASSERT_TRUE(writeFile(path, spec));
        // Room for three whole frames and a little more.
        auto file = openFile(path, 0, 3 * kChannels + 100);
        ASSERT_TRUE(file);
        std::vector<uint32_t> order(spec.frames);
        for (uint32_t f = 0; f < spec.frames; ++f) {
            order[f] = f;
        }
        std::mt19937 shuffled(7);
        for (int i = 0; i < 2000; ++i) {
            order.push_back(shuffled() % spec.frames);
        }
        for (uint32_t f = spec.frames; f-- > 0;) {
            order.push_back(f);
        }
        for (uint32_t f : order) {
            ASSERT_EQ(frameBytes(*file, f), fullFrame(f, kChannels)) << "frame " << f;
            ASSERT_EQ(handlerStatistics(*file).heldBytes, 3u * kChannels);
        }
    }
}

// A block cut short reads the same through a window as held whole: intact
// frames up to where its bytes end, zeros after.
TEST(DecodedWindow, BlockCutShortReadsAsWhenHeldWhole) {
    for (CompressionType type : {CompressionType::zstd, CompressionType::zlib}) {
        SCOPED_TRACE(static_cast<int>(type));
        TempDir dir;
        const std::string path = dir.path("cut.fseq");
        WriteSpec spec = showSpec(type);
        spec.blockLimit = 2; // a long last block, so half of it still decodes
        ASSERT_TRUE(writeFile(path, spec));
        auto bytes = readBytes(path);
        const StoredBlock last = blockTable(bytes).back();
        bytes.resize(last.offset + last.length / 2);
        writeBytes(path, bytes);

        auto whole = openFile(path);
        auto windowed = openFile(path, 0, 3 * kChannels);
        ASSERT_TRUE(whole && windowed);
        EXPECT_EQ(frameBytes(*whole, last.firstFrame), fullFrame(last.firstFrame, kChannels));
        EXPECT_EQ(frameBytes(*whole, 999), std::vector<uint8_t>(kChannels, 0));
        for (uint32_t f = last.firstFrame; f < spec.frames; ++f) {
            ASSERT_EQ(frameBytes(*windowed, f), frameBytes(*whole, f)) << "frame " << f;
        }
        for (uint32_t f = spec.frames; f-- > last.firstFrame;) {
            ASSERT_EQ(frameBytes(*windowed, f), frameBytes(*whole, f)) << "frame " << f;
        }
    }
}

} // namespace
