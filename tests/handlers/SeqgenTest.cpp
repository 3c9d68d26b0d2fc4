// seqgen writes through the library; its raw output is the same frames.

#include "FileBytes.h"
#include "HandlerTestSupport.h"
#include "TempDir.h"
#include "sequence_file/V2FSEQFile.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/wait.h>

namespace {

// Runs the tool through the shell, which splits the arguments at spaces, and drops its complaints
// so that expected refusals do not clutter the test output. Returns the exit code, or -1 when the
// status holds none, so an abnormal end is not mistaken for success (0) or a refusal (1).
int runSeqgen(const std::string& arguments) {
    const std::string line = std::string(SEQGEN_PATH) + " " + arguments + " 2>/dev/null";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct SeqgenCase {
    const char* name;
    const char* options;
    CompressionType type;
    // How many sparse ranges the written file must list; 0 for a dense one.
    size_t ranges;
};

// Parameters print by name, so test names stay readable.
void PrintTo(const SeqgenCase& c, std::ostream* os) {
    *os << c.name;
}

class Seqgen : public ::testing::TestWithParam<SeqgenCase> {};

TEST_P(Seqgen, FileHoldsTheRawFrames) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string common = std::string(" --frames 450 --channels 1200 ") + c.options;
    ASSERT_EQ(runSeqgen(dir.path("show.fseq") + common), 0);
    ASSERT_EQ(runSeqgen(dir.path("show.raw") + common + " --raw"), 0);
    auto file = openFile(dir.path("show.fseq"));
    ASSERT_TRUE(file);
    auto& v2 = asV2(*file);
    EXPECT_EQ(v2.m_compressionType, c.type);
    EXPECT_EQ(v2.m_sparseRanges.size(), c.ranges);
    EXPECT_EQ(file->m_seqNumPeriods, 450u);
    const auto raw = readBytes(dir.path("show.raw"));
    const uint32_t stored = file->m_seqChannelCount;
    // Raw frames lie back to back with no header, so frame 2 starts at 2 * stored. The size must
    // hold before the loop, as std::equal reads from raw without knowing its end.
    ASSERT_EQ(raw.size(), 450u * stored);
    // Two outputs of nothing but zeros would match as well, so some byte must be lit.
    size_t lit = 0;
    for (uint32_t f = 0; f < 450; ++f) {
        const auto frame = frameBytes(*file, f);
        ASSERT_TRUE(std::equal(frame.begin(), frame.end(), raw.begin() + f * stored)) << f;
        lit += std::count_if(frame.begin(), frame.end(), [](uint8_t v) { return v != 0; });
    }
    EXPECT_GT(lit, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Options, Seqgen,
    ::testing::Values(SeqgenCase{"zstdDense", "", CompressionType::zstd, 0},
                      SeqgenCase{"zlibSparse",
                                 "--compression zlib --minor 2 --range 300+600 --range 0+30",
                                 CompressionType::zlib, 2},
                      SeqgenCase{"none", "--compression none --step 25", CompressionType::none, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Seqgen, WritesFramesOfSixteenMillionChannels) {
    TempDir dir;
    // A raw frame takes one byte per channel, so one frame gives exactly 2^24 bytes.
    ASSERT_EQ(runSeqgen(dir.path("wide.raw") + " --raw --frames 1 --channels 16777216"), 0);
    const auto raw = readBytes(dir.path("wide.raw"));
    ASSERT_EQ(raw.size(), 16777216u);
    // The last zones are lit too, not only the first.
    EXPECT_TRUE(std::any_of(raw.end() - 65536, raw.end(), [](uint8_t v) { return v != 0; }));
}

TEST(SeqgenCommandLine, RefusesWhatItCannotWrite) {
    TempDir dir;
    const std::string out = dir.path("x.fseq");
    // Each bad option follows an output path in an existing directory, so the option is what gets
    // refused. The two runs after the loop have no path at all and a path in a directory that does
    // not exist.
    for (const char* bad :
         {"--version 3", "--compression lzma", "--frames many", "--range 10", "--range 1190+20",
          "--version 1 --range 0+3", "--step 0", "--bogus 1"}) {
        EXPECT_EQ(runSeqgen(out + " " + bad), 1) << bad;
    }
    EXPECT_EQ(runSeqgen(""), 1);
    EXPECT_EQ(runSeqgen(dir.path("missing/x.fseq")), 1);
}

} // namespace
