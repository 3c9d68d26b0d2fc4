#include "ByteBuilder.h"
#include "LogText.h"
#include "SequenceFixture.h"
#include "Sevrin.h"
#include "TempDir.h"
#include "sequence_file/V2FSEQFile.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

TEST(SevrinConversion, UnknownVersionCreatesNothing) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", {});
    auto result =
        Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-f", "3", "-c", "none"});
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    LogText log(result.output);
    auto reports = log.linesWith("), unknown version 3");
    ASSERT_EQ(reports.size(), 1u) << result.output;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. The
    // size assertion above keeps reports[0] from being read out of an empty list.
    EXPECT_EQ(reports[0].rfind("[error] Error creating FSEQ file (", 0), 0u) << reports[0];
    EXPECT_TRUE(log.containsInOrder(
        {reports[0], "[critical] Failed to create FSEQ file (returned nullptr)!"}))
        << result.output;
    EXPECT_EQ(log.linesWith("[critical]").size(), 1u) << result.output;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.fseq"});
}

// The destination is written under a temporary name; the header dump of the
// conversion still names the destination.
TEST(SevrinConversion, LogNamesTheDestinationNotTheTemporaryFile) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", {});
    auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-c", "zstd"});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    LogText log(result.output);
    EXPECT_TRUE(log.containsInOrder(
        {"[debug] Setup for writing v2 FSEQ", "[debug]     seqFilename           : out.fseq"}))
        << result.output;
    EXPECT_TRUE(log.linesWith(".tmp-").empty()) << result.output;
}

// An ESEQ file whose stored range is longer than its frames: its frames
// cannot be read into the range, and the report says so.
TEST(SevrinConversion, UnreadableFrameLeavesNoDestination) {
    TempDir dir;
    ByteBuilder b;
    // The fields before the frames take 4 + 4 + 3 * 4 = 20 bytes, and the 300 bytes behind them
    // are three frames of 100. The range of 200 is already too long for frame 0, so the report
    // names that frame.
    b.text("ESEQ").fill(4).u32(100).u32(1).u32(200).fill(3 * 100);
    b.writeTo(dir / "in.fseq");
    auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-c", "none"});
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    EXPECT_TRUE(LogText(result.output)
                    .contains("[critical] Error reading frame 0 of the input file: its sparse "
                              "ranges hold 200 channels, more than the 100 channels a frame of "
                              "it stores"))
        << result.output;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.fseq"});
}

TEST(SevrinConversion, SourceWithoutFramesGivesHeaderOnly) {
    for (const std::string version : {"1", "2.0"}) {
        TempDir dir;
        SequenceFixture::Spec spec;
        spec.frames = 0;
        SequenceFixture::write(dir / "in.fseq", spec);
        auto result = Sevrin::run(dir.path(),
                                  {"-i", "in.fseq", "-o", "out.fseq", "-f", version, "-c", "none"});
        ASSERT_EQ(result.exitStatus, 0) << result.output;
        auto out = SequenceFixture::open(dir / "out.fseq");
        ASSERT_TRUE(out) << result.output;
        EXPECT_EQ(out->m_seqNumPeriods, 0u);
        EXPECT_EQ(out->m_seqChannelCount, 640u);
        EXPECT_EQ(std::filesystem::file_size(dir / "out.fseq"), out->channelDataOffset())
            << version;
    }
}

TEST(SevrinConversion, HeaderLineComesBeforeTheConversion) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", {});
    auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-j", "-o", "out.fseq", "-c", "none"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    LogText log(result.output);
    auto json = log.linesWith("{\"Name\": \"in.fseq\"");
    ASSERT_EQ(json.size(), 1u) << result.output;
    EXPECT_TRUE(log.containsInOrder({json[0], "[debug] Setup for writing v2 FSEQ"}))
        << result.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "out.fseq"));
}

TEST(SevrinConversion, RangesBeyondWhatAFileHoldsAreRefused) {
    TempDir dir;
    // A header alone, claiming the largest channel space: each range lies
    // inside it, together they do not fit a file.
    ByteBuilder b;
    // The fields add up to 4 + 2 + 1 + 1 + 2 + 4 + 4 + 1 + 5 + 8 = 32 bytes, the number both
    // 16-bit fields carry. With a frame count of 0 nothing has to follow them.
    b.text("PSEQ").u16(32).u8(0).u8(2).u16(32).u32(0xFFFFFFFF).u32(0).u8(25).fill(5).u64(1);
    b.writeTo(dir / "in.fseq");
    // 4294967295 + 1 is 4294967296, which would wrap to 0 in 32 bits. The message must show the
    // full sum, so the lengths have to be added in a wider type.
    auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-c", "none", "-r",
                                           "1+4294967295", "-r", "1+1"});
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    EXPECT_TRUE(LogText(result.output)
                    .contains("[critical] The selected ranges hold 4294967296 channels, more than "
                              "a sequence file can store"))
        << result.output;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.fseq"});
}

struct RangeCase {
    const char* name;
    std::vector<std::string> ranges;
    int status;
    // The destination's sparse ranges, when it is made.
    ChannelRangeList stored;
    std::string line; // a line the run prints
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class SevrinRange : public testing::TestWithParam<RangeCase> {};

// Only a range's first channel is checked against the source: the channels
// a range reaches past the source's last one are zeros.
TEST_P(SevrinRange, StartsInsideTheSourceAndMayReachPastItsEnd) {
    const RangeCase& c = GetParam();
    TempDir dir;
    SequenceFixture::Spec spec;
    spec.channels = 512;
    SequenceFixture::write(dir / "in.fseq", spec);
    std::vector<std::string> args = {"-i", "in.fseq", "-o", "out.fseq", "-c", "none"};
    for (const auto& range : c.ranges) {
        args.insert(args.end(), {"-r", range});
    }
    auto result = Sevrin::run(dir.path(), args);
    EXPECT_EQ(result.exitStatus, c.status) << result.output;
    EXPECT_TRUE(LogText(result.output).contains(c.line)) << result.output;
    if (c.status != 0) {
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.fseq"});
        return;
    }
    auto out = SequenceFixture::open(dir / "out.fseq");
    ASSERT_TRUE(out);
    EXPECT_EQ(dynamic_cast<V2FSEQFile&>(*out).m_sparseRanges, c.stored);
    for (uint32_t f = 0; f < spec.frames; ++f) {
        auto expected = SequenceFixture::expectedFrame(spec, f);
        expected.resize(out->getMaxChannel(), 0);
        for (const auto& [first, count] : c.stored) {
            for (uint32_t ch = 0; ch < first; ++ch) {
                expected[ch] = 0; // channels no range keeps
            }
        }
        EXPECT_EQ(SequenceFixture::readFrame(*out, f), expected) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SevrinRange,
    testing::Values(
        RangeCase{"Inside", {"1-300"}, 0, {{0, 300}}, "[debug] Setup for writing v2 FSEQ"},
        RangeCase{
            "ToTheLastChannel", {"500+13"}, 0, {{499, 13}}, "[debug] Setup for writing v2 FSEQ"},
        RangeCase{"PastTheEnd",
                  {"500-600"},
                  0,
                  {{499, 101}},
                  "[error] Requested range outside Read Ranges. Requested 101 channels starting "
                  "at 499. FSEQ expects 512 channels."},
        RangeCase{"CountPastTheEnd",
                  {"1+513"},
                  0,
                  {{0, 513}},
                  "[error] Requested range outside Read Ranges. Requested 513 channels starting "
                  "at 0. FSEQ expects 512 channels."},
        RangeCase{"StartPastTheEnd",
                  {"513+10"},
                  1,
                  {},
                  "[critical] Range start 512 is out of bounds for the source file with 512 "
                  "channels"}),
    [](const auto& info) { return std::string(info.param.name); });

// A channel space beyond what a sparse range can hold: the defaults refuse
// it and say that -n stores it, -n stores it.
TEST(SevrinConversion, SourceBeyondSparseRangesNamesDense) {
    TempDir dir;
    ByteBuilder b;
    // 16777216 is one more than the 16777215 channels a sparse range holds, so this is the
    // smallest channel count the default has to refuse. Without frames the source stays at 32
    // bytes.
    b.text("PSEQ").u16(32).u8(0).u8(2).u16(32).u32(16777216).u32(0).u8(25).fill(5).u64(1);
    b.writeTo(dir / "in.fseq");
    auto sparse = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-c", "none"});
    EXPECT_EQ(sparse.exitStatus, 1) << sparse.output;
    EXPECT_TRUE(LogText(sparse.output)
                    .contains("[critical] Sparse range of 16777216 channels from channel 0 "
                              "cannot be stored: a sparse range holds at most 16777215 channels "
                              "from a channel up to 16777215; -n (dense) stores them"))
        << sparse.output;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.fseq"});

    auto dense = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-c", "none", "-n"});
    EXPECT_EQ(dense.exitStatus, 0) << dense.output;
    auto out = SequenceFixture::open(dir / "out.fseq");
    ASSERT_TRUE(out) << dense.output;
    EXPECT_EQ(out->m_seqChannelCount, 16777216u);
}

// A 70 000-byte variable header fits only a version-2 file that keeps it
// behind the channel data.
TEST(SevrinConversion, HeaderThatCannotBeStoredLeavesNoDestination) {
    TempDir dir;
    SequenceFixture::Spec spec;
    spec.minor = 2;
    VariableHeader large;
    large.code[0] = 'x';
    large.code[1] = 'y';
    // A 16-bit length ends at 65535, so 70000 bytes are 4465 too many for it.
    large.data.assign(70000, 0x5A);
    spec.extraHeaders = {large};
    SequenceFixture::write(dir / "in.fseq", spec);

    auto refused = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-f", "1"});
    EXPECT_EQ(refused.exitStatus, 1) << refused.output;
    LogText log(refused.output);
    EXPECT_EQ(log.linesWith("[error]").size(), 1u) << refused.output;
    EXPECT_TRUE(log.contains("[critical] Error writing the header of output file: out.fseq"))
        << refused.output;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.fseq"});

    auto kept =
        Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-f", "2.2", "-c", "none"});
    ASSERT_EQ(kept.exitStatus, 0) << kept.output;
    auto out = SequenceFixture::open(dir / "out.fseq");
    ASSERT_TRUE(out);
    // The size is asserted first because the large header is expected at index 1, behind one that
    // is not added here.
    ASSERT_EQ(out->m_variableHeaders.size(), 2u);
    EXPECT_EQ(out->m_variableHeaders[1].data, large.data);
    // Frame 4 must still read back correctly, which shows that the large header did not displace
    // the channel data.
    EXPECT_EQ(SequenceFixture::readFrame(*out, 4), SequenceFixture::expectedFrame(spec, 4));
}

// The value goes to -f as it stands, while major and minor are what the reopened destination must
// report. They can differ from what was typed: "1.2" gives 1 and 0.
struct VersionCase {
    std::string value;
    int major;
    int minor;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the value in failures
// instead of the raw bytes of the struct. It has to stay in the namespace of VersionCase for that.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.value;
}

class SevrinVersion : public testing::TestWithParam<VersionCase> {};

// In " 2.2abc" the leading space is skipped and the letters end the number, which leaves 2.2; in
// "2.+1" the sign counts as part of the number, which gives 2.1.
TEST_P(SevrinVersion, MakesTheDestinationVersion) {
    TempDir dir;
    SequenceFixture::Spec spec;
    spec.frames = 1;
    SequenceFixture::write(dir / "in.fseq", spec);
    auto result = Sevrin::run(
        dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-c", "none", "-f", GetParam().value});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    auto out = SequenceFixture::open(dir / "out.fseq");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->m_seqVersionMajor, GetParam().major);
    EXPECT_EQ(out->m_seqVersionMinor, GetParam().minor);
}

// Each part is read as far as it is a number.
INSTANTIATE_TEST_SUITE_P(Values, SevrinVersion,
                         testing::Values(VersionCase{"1", 1, 0}, VersionCase{"1.2", 1, 0},
                                         VersionCase{"2", 2, 0}, VersionCase{"2.1", 2, 1},
                                         VersionCase{"2.2", 2, 2}, VersionCase{" 2.2abc", 2, 2},
                                         VersionCase{"2.+1", 2, 1}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

struct CompressionCase {
    std::string value;
    CompressionType type;
};

void PrintTo(const CompressionCase& c, std::ostream* os) {
    *os << c.value;
}

class SevrinCompression : public testing::TestWithParam<CompressionCase> {};

// The name is found as a part of the value, none first, then zlib, then zstd.
TEST_P(SevrinCompression, PicksTheHandlerByName) {
    TempDir dir;
    SequenceFixture::Spec spec;
    spec.frames = 1;
    SequenceFixture::write(dir / "in.fseq", spec);
    auto result =
        Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-c", GetParam().value});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    auto header = SequenceFixture::fileBytes(dir / "out.fseq");
    ASSERT_GT(header.size(), 20u);
    // Only the low four bits are compared with the type, so the high four do not affect the
    // result. The assertion above makes sure that byte 20 exists.
    EXPECT_EQ(header[20] & 0x0F, static_cast<int>(GetParam().type));
}

// The search order decides the mixed values: "zstdnone" gives none although zstd stands first in
// it, and "zlibzstd" gives zlib. The values also serve as test names, for which GoogleTest takes
// only letters, digits and underscores; the versions above contain points and are numbered
// instead.
INSTANTIATE_TEST_SUITE_P(Names, SevrinCompression,
                         testing::Values(CompressionCase{"none", CompressionType::none},
                                         CompressionCase{"zstdnone", CompressionType::none},
                                         CompressionCase{"myzlib", CompressionType::zlib},
                                         CompressionCase{"zlibzstd", CompressionType::zlib},
                                         CompressionCase{"zstd", CompressionType::zstd}),
                         [](const auto& info) { return info.param.value; });

} // namespace
