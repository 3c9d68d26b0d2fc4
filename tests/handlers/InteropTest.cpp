// Blocks written here must decode with standard tools that we did not write:
// the zstd command-line tool and Python's zlib module.

#include "FileBytes.h"
#include "HandlerTestSupport.h"
#include "TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>

namespace {

// The stored bytes of frames [first, end) back to back.
std::vector<uint8_t> expectedBlock(const WriteSpec& spec, uint32_t first, uint32_t end) {
    std::vector<uint8_t> data;
    for (uint32_t f = first; f < end; ++f) {
        auto frame = storedFrame(f, spec.channels, spec.sparse);
        data.insert(data.end(), frame.begin(), frame.end());
    }
    return data;
}

// Cuts every block out of the file and decodes it with the command; each
// must give back exactly its frames.
void checkBlocksDecodeWith(const TempDir& dir, const WriteSpec& spec, const std::string& command) {
    const std::string path = dir.path("show.fseq");
    ASSERT_TRUE(writeFile(path, spec));
    const auto bytes = readBytes(path);
    const auto blocks = blockTable(bytes);
    ASSERT_GT(blocks.size(), 2u);
    for (size_t b = 0; b < blocks.size(); ++b) {
        const std::string in = dir.path("block.in");
        const std::string out = dir.path("block.out");
        writeBytes(in, std::vector<uint8_t>(bytes.begin() + blocks[b].offset,
                                            bytes.begin() + blocks[b].offset + blocks[b].length));
        const std::string line = command + " < '" + in + "' > '" + out + "'";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
        const uint32_t end = b + 1 < blocks.size() ? blocks[b + 1].firstFrame : spec.frames;
        ASSERT_EQ(readBytes(out), expectedBlock(spec, blocks[b].firstFrame, end)) << "block " << b;
    }
}

struct InteropCase {
    const char* name;
    CompressionType type;
    unsigned threads;
    int level;
    ChannelRangeList sparse;
};

// Parameters print by name, so test names stay readable.
void PrintTo(const InteropCase& c, std::ostream* os) {
    *os << c.name;
}

class StandardDecoders : public ::testing::TestWithParam<InteropCase> {};

TEST_P(StandardDecoders, EveryBlockDecodesToItsFrames) {
    const auto& c = GetParam();
    TempDir dir;
    WriteSpec spec;
    spec.frames = 1200;
    spec.channels = 1500;
    spec.type = c.type;
    spec.threads = c.threads;
    spec.level = c.level;
    spec.sparse = c.sparse;
    spec.minor = 2;
    const std::string command =
        c.type == CompressionType::zstd
            ? "zstd -d -q -c"
            : "python3 -c 'import sys, zlib; "
              "sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'";
    checkBlocksDecodeWith(dir, spec, command);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StandardDecoders,
    ::testing::Values(
        InteropCase{"zstdParallel", CompressionType::zstd, 4, -99, {}},
        InteropCase{
            "zstdParallelLevel19Sparse", CompressionType::zstd, 4, 19, {{1000, 300}, {0, 200}}},
        InteropCase{"zstdStream", CompressionType::zstd, 1, -99, {}},
        InteropCase{"zlibDefault", CompressionType::zlib, 0, -99, {}},
        InteropCase{"zlibLevel9Sparse", CompressionType::zlib, 0, 9, {{1000, 300}, {0, 200}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
