// A small damaged file costs what its bytes can explain, whatever its header
// claims: extended data, frame sizes and the kind of source.
#include "Fixtures.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "sequence_file/FSEQFile.h"
#include "sequence_file/HeaderLayout.h"
#include "sequence_file/V2FSEQFile.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>

using sequence_file::detail::roundTo4;

namespace {

// Extended headers that each point at the whole file: together they may
// hold no more than the file has.
TEST(OpeningCost, ExtendedDataIsReadAtMostOnceOverAll) {
    constexpr uint32_t kHeaders = 200;
    constexpr uint64_t kFileSize = 65536;
    const uint16_t headerLength = static_cast<uint16_t>(roundTo4(32 + 18 * kHeaders));
    V2Fields f;
    f.chanDataOffset = headerLength;
    ByteBuilder b = v2Fixed(f);
    for (uint32_t i = 0; i < kHeaders; ++i) {
        b.edHeader("xx", 0, static_cast<uint32_t>(kFileSize));
    }
    b.padTo(kFileSize);
    TempDir dir;
    b.writeTo(dir / "claims.fseq");

    LogCapture log;
    auto file = FSEQFile::openFSEQFile(dir.path("claims.fseq"));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->m_variableHeaders.size(), kHeaders);
    uint64_t held = 0;
    for (const auto& vh : file->m_variableHeaders) {
        held += vh.data.size();
    }
    EXPECT_EQ(held, kFileSize);
    EXPECT_EQ(file->m_variableHeaders[0].data, b.data()); // the first one keeps all of it
    EXPECT_TRUE(log.contains(spdlog::level::err,
                             "VariableHeader 'xx' extended data of 65536 bytes exceeds the 0 "
                             "bytes of the file not taken by earlier extended headers, keeping 0 "
                             "bytes"))
        << log.text();
}

// Extended headers whose data lie in separate pieces keep all of it.
TEST(OpeningCost, SeparateExtendedDataIsKeptWhole) {
    V2Fields f;
    f.chanDataOffset = 68;
    ByteBuilder b = v2Fixed(f);
    b.edHeader("aa", 68, 10).edHeader("bb", 78, 20);
    b.fill(10, 1).fill(20, 2);
    TempDir dir;
    b.writeTo(dir / "two.fseq");
    LogCapture log;
    auto file = FSEQFile::openFSEQFile(dir.path("two.fseq"));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->m_variableHeaders.size(), 2u);
    EXPECT_EQ(file->m_variableHeaders[0].data, std::vector<uint8_t>(10, 1));
    EXPECT_EQ(file->m_variableHeaders[1].data, std::vector<uint8_t>(20, 2));
    EXPECT_EQ(log.errors(), 0u) << log.text();
}

// One zstd frame holding the bytes as a single raw block.
std::vector<uint8_t> zstdRaw(const std::vector<uint8_t>& bytes) {
    ByteBuilder b;
    b.u32(0xFD2FB528).u8(0x20).u8(static_cast<uint8_t>(bytes.size())); // one segment, size
    b.u24(static_cast<uint32_t>(bytes.size() << 3) | 1).bytes(bytes);  // last block, raw
    return b.data();
}

// A zlib stream holding the bytes as one stored deflate block.
std::vector<uint8_t> zlibStored(const std::vector<uint8_t>& bytes) {
    uint32_t a = 1;
    uint32_t s = 0;
    for (uint8_t c : bytes) {
        a = (a + c) % 65521;
        s = (s + a) % 65521;
    }
    const uint32_t adler = (s << 16) | a;
    const auto n = static_cast<uint16_t>(bytes.size());
    ByteBuilder b;
    b.u8(0x78).u8(0x01).u8(0x01).u16(n).u16(static_cast<uint16_t>(~n)).bytes(bytes);
    b.u8(static_cast<uint8_t>(adler >> 24)).u8(static_cast<uint8_t>(adler >> 16));
    b.u8(static_cast<uint8_t>(adler >> 8)).u8(static_cast<uint8_t>(adler));
    return b.data();
}

struct ClaimCase {
    const char* name;
    uint8_t compression; // 0 none, 1 zstd, 2 zlib
};

void PrintTo(const ClaimCase& c, std::ostream* os) {
    *os << c.name;
}

class ClaimedChannels : public testing::TestWithParam<ClaimCase> {};

// A sparse file claiming 4,294,967,295 channels per frame that stores one
// range of 3: a frame is the 3 stored channels, not the claimed size.
TEST_P(ClaimedChannels, SparseFrameCostsItsStoredRanges) {
    const ClaimCase& c = GetParam();
    const std::vector<uint8_t> stored{7, 8, 9};
    std::vector<uint8_t> data = stored;
    if (c.compression == 1) {
        data = zstdRaw(stored);
    } else if (c.compression == 2) {
        data = zlibStored(stored);
    }
    const bool blocks = c.compression != 0;
    V2Fields f;
    f.varHeaderStart = static_cast<uint16_t>(32 + (blocks ? 8 : 0) + 6);
    f.chanDataOffset = static_cast<uint16_t>(roundTo4(f.varHeaderStart));
    f.channels = 0xFFFFFFFF;
    f.frames = 1;
    f.byte20 = c.compression;
    f.byte21 = blocks ? 1 : 0;
    f.rangeCount = 1;
    ByteBuilder b = v2Fixed(f);
    if (blocks) {
        b.u32(0).u32(static_cast<uint32_t>(data.size()));
    }
    b.u24(10).u24(3).padTo(f.chanDataOffset).bytes(data);
    TempDir dir;
    b.writeTo(dir / "claims.fseq");

    auto file = FSEQFile::openFSEQFile(dir.path("claims.fseq"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getMaxChannel(), 0xFFFFFFFFu);
    auto frame = file->getFrame(0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getSize(), 3u);
    std::vector<uint8_t> channels(16, 0);
    ASSERT_TRUE(frame->readFrame(channels.data(), static_cast<uint32_t>(channels.size())));
    EXPECT_EQ(std::vector<uint8_t>(channels.begin() + 10, channels.begin() + 13), stored);
}

INSTANTIATE_TEST_SUITE_P(Compressions, ClaimedChannels,
                         testing::Values(ClaimCase{"none", 0}, ClaimCase{"zstd", 1},
                                         ClaimCase{"zlib", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pipe cannot be read at random: the header would be read from byte 8 on.
TEST(OpeningCost, SourceThatCannotBePositionedIsRefused) {
    V2Fields f;
    f.channels = 4;
    f.frames = 2;
    ByteBuilder b = v2Fixed(f);
    b.fill(8, 5);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], b.data().data(), b.size()), static_cast<ssize_t>(b.size()));
    ASSERT_EQ(::close(fds[1]), 0);
    const std::string name = "/dev/fd/" + std::to_string(fds[0]);

    LogCapture log;
    EXPECT_FALSE(FSEQFile::openFSEQFile(name));
    EXPECT_EQ(log.text(), "[error] Error pre-reading FSEQ file (" + name +
                              "), it cannot be read at random (a pipe or a terminal?): give a "
                              "regular file\n");
    ASSERT_EQ(::close(fds[0]), 0);
}

} // namespace
