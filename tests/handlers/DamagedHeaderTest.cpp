// A damaged header may claim far more channels than a block's compressed
// bytes can ever decode to; reading such a file must neither size its
// buffers from the claim nor spend minutes clearing them.
#include "HandlerTestSupport.h"
#include "TempDir.h"
#include "sequence_file/ByteOrder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <malloc.h>

using sequence_file::detail::writeU32;

namespace {

void claimChannels(const std::string& path, uint32_t channels) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t bytes[4];
    writeU32(bytes, channels);
    f.seekp(10);
    f.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

size_t mappedBytes() {
    return mallinfo2().hblkhd;
}

struct ClaimCase {
    CompressionType type;
    // 1: frames are read in order, by the read-ahead decoders where the
    // codec has them.
    int usageHint;
    uint32_t channels;
};

void PrintTo(const ClaimCase& c, std::ostream* os) {
    *os << compressionTypeName(c.type) << ", usage hint " << c.usageHint << ", " << c.channels
        << " channels";
}

class DamagedHeader : public testing::TestWithParam<ClaimCase> {};

TEST_P(DamagedHeader, HugeChannelCountDoesNotSizeTheDecodedBlock) {
    TempDir dir;
    const std::string path = dir.path("claims.fseq");
    WriteSpec spec;
    spec.frames = 30;
    spec.channels = 16;
    spec.type = GetParam().type;
    ASSERT_TRUE(writeFile(path, spec));
    // Ten frames of the first block would take 500 MB (40 MB when read
    // ahead: a claim the read-ahead budget lets a few blocks hold at once).
    claimChannels(path, GetParam().channels);

    auto file = FSEQFile::openFSEQFile(path);
    ASSERT_TRUE(file);
    file->setUsageHint(GetParam().usageHint);
    const size_t before = mappedBytes();
    for (uint32_t frame : {0u, 5u, 25u}) {
        // The frame itself is as large as the header says (zeroed lazily);
        // only what the handler keeps is measured.
        auto data = file->getFrame(frame);
        ASSERT_TRUE(data);
    }
    EXPECT_LT(mappedBytes(), before + (64u << 20));
}

INSTANTIATE_TEST_SUITE_P(Compressions, DamagedHeader,
                         testing::Values(ClaimCase{CompressionType::zstd, 0, 50000000},
                                         ClaimCase{CompressionType::zlib, 0, 50000000},
                                         ClaimCase{CompressionType::zstd, 1, 4000000}),
                         [](const auto& info) {
                             return std::string(compressionTypeName(info.param.type)) +
                                    (info.param.usageHint == 1 ? "InOrder" : "");
                         });

} // namespace
