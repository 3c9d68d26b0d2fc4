#include "FileBytes.h"
#include "HandlerTestSupport.h"
#include "TempDir.h"
#include "sequence_file/V2FSEQFile.h"
#include "sequence_file/handlers/V2ZLIBCompressionHandler.h"
#include "sequence_file/handlers/V2ZSTDCompressionHandler.h"

#include <gtest/gtest.h>
#include <random>

namespace {

// A block larger than the reader's window is decoded through it: memory stays
// at the window's size, and every frame, in any order, reads as written.
TEST(DecodedWindow, EveryFrameInAnyOrderThroughASmallWindow) {
    const uint32_t channels = 512;
    const uint64_t window = 3 * channels + 100; // room for three whole frames
    for (CompressionType type : {CompressionType::zstd, CompressionType::zlib}) {
        SCOPED_TRACE(static_cast<int>(type));
        TempDir dir;
        const std::string path = dir.path("show.fseq");
        WriteSpec spec;
        spec.type = type;
        spec.frames = 1000;
        spec.channels = channels;
        ASSERT_TRUE(writeFile(path, spec));
        auto file = openFile(path);
        ASSERT_TRUE(file);
        uint64_t* held = nullptr;
        if (type == CompressionType::zstd) {
            zstdHandler(*file).m_maxDecodedWindow = window;
            held = &zstdHandler(*file).m_heldBytes;
        } else {
            zlibHandler(*file).m_maxDecodedWindow = window;
            held = &zlibHandler(*file).m_heldBytes;
        }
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
            ASSERT_EQ(frameBytes(*file, f), fullFrame(f, channels)) << "frame " << f;
            ASSERT_EQ(*held, 3u * channels);
        }
    }
}

// A block cut short reads the same through a window as held whole: intact
// frames up to where its bytes end, zeros after.
TEST(DecodedWindow, BlockCutShortReadsAsWhenHeldWhole) {
    const uint32_t channels = 512;
    for (CompressionType type : {CompressionType::zstd, CompressionType::zlib}) {
        SCOPED_TRACE(static_cast<int>(type));
        TempDir dir;
        const std::string path = dir.path("cut.fseq");
        WriteSpec spec;
        spec.type = type;
        spec.frames = 1000;
        spec.channels = channels;
        spec.blockLimit = 2; // a long last block, so half of it still decodes
        ASSERT_TRUE(writeFile(path, spec));
        auto bytes = readBytes(path);
        const StoredBlock last = blockTable(bytes).back();
        bytes.resize(last.offset + last.length / 2);
        writeBytes(path, bytes);

        auto whole = openFile(path);
        auto windowed = openFile(path);
        ASSERT_TRUE(whole && windowed);
        if (type == CompressionType::zstd) {
            zstdHandler(*windowed).m_maxDecodedWindow = 3 * channels;
        } else {
            zlibHandler(*windowed).m_maxDecodedWindow = 3 * channels;
        }
        EXPECT_EQ(frameBytes(*whole, last.firstFrame), fullFrame(last.firstFrame, channels));
        EXPECT_EQ(frameBytes(*whole, 999), std::vector<uint8_t>(channels, 0));
        for (uint32_t f = last.firstFrame; f < spec.frames; ++f) {
            ASSERT_EQ(frameBytes(*windowed, f), frameBytes(*whole, f)) << "frame " << f;
        }
        for (uint32_t f = spec.frames; f-- > last.firstFrame;) {
            ASSERT_EQ(frameBytes(*windowed, f), frameBytes(*whole, f)) << "frame " << f;
        }
    }
}

} // namespace
