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

class DamagedHeader : public testing::TestWithParam<CompressionType> {};

TEST_P(DamagedHeader, HugeChannelCountDoesNotSizeTheDecodedBlock) {
    TempDir dir;
    const std::string path = dir.path("claims.fseq");
    WriteSpec spec;
    spec.frames = 30;
    spec.channels = 16;
    spec.type = GetParam();
    ASSERT_TRUE(writeFile(path, spec));
    // Ten frames of the first block would take 500 MB.
    claimChannels(path, 50000000);

    auto file = FSEQFile::openFSEQFile(path);
    ASSERT_TRUE(file);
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
                         testing::Values(CompressionType::zstd, CompressionType::zlib),
                         [](const auto& info) {
                             return std::string(compressionTypeName(info.param));
                         });

} // namespace
