// Blocks too large for every worker to hold one whole are compressed in
// pieces: a worker holds its compressor and a piece of input, and a block's
// output grows only as far as the budget lets it. The block written next
// always may grow; later ones wait for room. Frames that do not compress
// show the budget at work: each block's output is as large as the block.
#include "FileBytes.h"
#include "HandlerTestSupport.h"
#include "TempDir.h"
#include "sequence_file/FileFastPath.h"
#include "sequence_file/UsableCpus.h"
#include "sequence_file/handlers/ZstdBlockCodec.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using sequence_file::detail::FileFastPath;
using sequence_file::detail::UsableCpus;
using sequence_file::detail::ZstdBlockCodec;

namespace {

constexpr uint32_t kChannels = 65536;
constexpr uint32_t kFrames = 120;
constexpr int kLevel = 3;

std::vector<std::vector<uint8_t>> noiseFrames() {
    return ::noiseFrames(kFrames, kChannels);
}

// Blocks of eight frames (512 KiB), all in pieces, fed a frame and a half
// at a time when handed over, a frame at a time from the source.
WriteSpec noiseSpec() {
    WriteSpec spec;
    spec.frames = kFrames;
    spec.channels = kChannels;
    spec.level = kLevel;
    spec.threads = 4;
    spec.blockLimit = 16;
    spec.minPiecedBlock = 1;
    spec.pieceBytes = kChannels + kChannels / 2;
    return spec;
}

// Room for three workers' compressors and pieces and one whole output
// beside them, and a quarter of an output more: the later blocks' outputs
// fit only one after another.
uint64_t tightBudget(uint64_t blockBytes) {
    const ZstdBlockCodec codec(4);
    return codec.outputBound(blockBytes) +
           3 * (codec.pieceCompressorMemory(kLevel, blockBytes) + kChannels) + blockBytes / 4;
}

TEST(PiecedWriting, IncompressibleBlocksWaitForRoomWithinTheBudget) {
    TempDir dir;
    const auto frames = noiseFrames();
    const auto source = uncompressedSource(dir.path("noise.fseq"), frames);
    WriteSpec spec = noiseSpec();
    const uint64_t blockBytes = 8 * uint64_t{kChannels};
    spec.maxBytesInFlight = tightBudget(blockBytes);
    std::vector<uint8_t> reference;
    for (bool stored : {false, true}) {
        if (stored && !source) {
            continue; // Windows: no positioned reads that threads share
        }
        SCOPED_TRACE(stored ? "frames left in the source" : "frames handed over");
        const std::string path = dir.path(stored ? "stored.fseq" : "handedOver.fseq");
        auto file = createFile(path, spec);
        ASSERT_TRUE(file->writeHeader());
        if (stored) {
            ASSERT_EQ(FileFastPath::addStoredFrames(*file, 0, kFrames, source), kFrames);
        } else {
            for (uint32_t f = 0; f < kFrames; ++f) {
                file->addFrame(f, frames[f].data());
            }
        }
        file->finalize();
        const auto statistics = handlerStatistics(*file);
        ASSERT_TRUE(file->close());
        EXPECT_TRUE(statistics.pieced);
        EXPECT_EQ(statistics.framesPerBlock, 8u);
        EXPECT_EQ(statistics.parallelBlocks, 3u);
        EXPECT_GT(statistics.piecedBytesPeak, 0u);
        EXPECT_LE(statistics.piecedBytesPeak, spec.maxBytesInFlight);
        const auto bytes = readBytes(path);
        if (reference.empty()) {
            reference = bytes;
        }
        EXPECT_EQ(bytes, reference);
        auto reread = openFile(path, 1);
        ASSERT_TRUE(reread);
        for (uint32_t f = 0; f < kFrames; ++f) {
            ASSERT_EQ(frameBytes(*reread, f), frames[f]) << "frame " << f;
        }
    }
    // With room for every output at once, and on the caller's thread alone,
    // the same bytes.
    spec.maxBytesInFlight = 0;
    spec.threads = 1;
    const std::string path = dir.path("roomy.fseq");
    auto file = createFile(path, spec);
    ASSERT_TRUE(file->writeHeader());
    for (uint32_t f = 0; f < kFrames; ++f) {
        file->addFrame(f, frames[f].data());
    }
    file->finalize();
    ASSERT_TRUE(file->close());
    EXPECT_EQ(readBytes(path), reference);
}

// A file abandoned while later blocks wait for room for their output: they
// give up, nothing more is written, and the destructor returns.
TEST(PiecedWriting, AbandonedFileReleasesBlocksWaitingForRoom) {
    TempDir dir;
    const auto source = uncompressedSource(dir.path("noise.fseq"), noiseFrames());
    if (!source) {
        GTEST_SKIP() << "no positioned reads that threads share";
    }
    if (UsableCpus::count() < 2) {
        GTEST_SKIP() << "one usable processor: each block is written before the next is begun";
    }
    WriteSpec spec = noiseSpec();
    spec.maxBytesInFlight = tightBudget(8 * uint64_t{kChannels});
    const std::string path = dir.path("abandoned.fseq");
    uint64_t written = 0;
    {
        auto file = createFile(path, spec);
        ASSERT_TRUE(file->writeHeader());
        // Three blocks: the first may grow, the others wait for it.
        ASSERT_EQ(FileFastPath::addStoredFrames(*file, 0, 24, source), 24u);
        EXPECT_EQ(handlerStatistics(*file).blocksInFlight, 3u);
        written = file->tell();
    }
    EXPECT_LE(std::filesystem::file_size(path), written);
}

} // namespace
