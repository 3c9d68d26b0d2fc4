#include "LogText.h"
#include "SequenceFixture.h"
#include "Sevrin.h"
#include "TempDir.h"

#include <BuildVersion.h>
#include <gtest/gtest.h>

namespace {

// One run of sevrin in a folder holding show.fseq (version 2, 512 channels).
struct RunCase {
    // Also the name of the generated test, so it must be unique and made of letters, digits or
    // underscores.
    std::string name;
    std::vector<std::string> args; // "{dir}" stands for the folder's absolute path
    int exitStatus;
    std::vector<std::string> lines;  // in this order, timestamps left out
    std::vector<std::string> absent; // texts that no line may contain
};

class SevrinCommandLine : public testing::TestWithParam<RunCase> {
  protected:
    // Runs before each row, with a new TempDir each time, so no row sees files of another. The 512
    // channels and 2 frames reappear in showLine() and in the range messages, and have to be
    // changed together with them.
    void SetUp() override {
        SequenceFixture::Spec spec;
        spec.channels = 512;
        spec.frames = 2;
        SequenceFixture::write(dir / "show.fseq", spec);
    }
    TempDir dir;
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(SevrinCommandLine, ReportsAndEnds) {
    const auto& c = GetParam();
#ifdef _WIN32
    // The row is picked by its name, so renaming it in the table means renaming it here.
    if (c.name == "AbsoluteInput") {
        GTEST_SKIP() << "the expected JSON line holds the folder unescaped, and a Windows folder "
                        "has backslashes";
    }
#endif
    // Works on a copy and replaces the first "{dir}" of each text, 5 characters long. The same
    // function serves arguments and expected lines, so both hold the same path.
    auto withFolder = [&](std::vector<std::string> texts) {
        for (auto& t : texts) {
            if (auto pos = t.find("{dir}"); pos != std::string::npos) {
                t.replace(pos, 5, dir.path().string());
            }
        }
        return texts;
    };
    auto result = Sevrin::run(dir.path(), withFolder(c.args));
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.output;
    LogText log(result.output);
    // Other lines may stand between the expected ones, so a row with an empty list checks only the
    // exit status and the absent texts.
    EXPECT_TRUE(log.containsInOrder(withFolder(c.lines))) << result.output;
    for (const auto& text : c.absent) {
        EXPECT_TRUE(log.linesWith(text).empty()) << text << " in\n" << result.output;
    }
    // Nothing of these runs ever writes a file.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"show.fseq"});
}

const std::string kCrit = "[critical] ";
// The start of a JSON line. Rows that must fail before the report list it among their absent
// texts.
const std::string kJson = "{\"Name\": ";

// The name goes in unescaped, so it must hold no quote or backslash. The other values follow from
// the Spec of SetUp(); the ID is its default identifier in decimal.
std::string showLine(const std::string& name) {
    return "{\"Name\": \"" + name +
           "\", \"Version\": \"2.0\", \"ID\": \"72623859790382856\", \"StepTime\": 25, "
           "\"NumFrames\": 2, \"MaxChannel\": 512, \"ChannelCount\": 512, \"Compression\": "
           "\"none\", \"SparseRanges\": []}";
}

// With -j given, the missing JSON line proves that the version is checked before the header is
// reported.
RunCase versionRefused(const std::string& name, const std::string& value) {
    return {name,
            {"-i", "show.fseq", "-f", value, "-j"},
            1,
            {kCrit + "Invalid version format: " + value},
            {kJson}};
}

// A valid range comes before the refused one, so the row also shows that checking goes on past the
// first range and that one bad range is enough to end the run.
RunCase rangeRefused(const std::string& name, const std::string& value,
                     const std::string& message) {
    return {
        name, {"-i", "show.fseq", "-r", "1-5", "-r", value, "-j"}, 1, {kCrit + message}, {kJson}};
}

INSTANTIATE_TEST_SUITE_P(
    Table, SevrinCommandLine,
    testing::Values(
        RunCase{"NoArguments", {}, 1, {kCrit + "-i: required."}, {}},
        RunCase{"MissingInput",
                {"-i", "missing.fseq"},
                1,
                {"[error] Error pre-reading FSEQ file (missing.fseq), fopen returned NULL",
                 kCrit + "Error opening input file: missing.fseq"},
                {}},
        RunCase{"InputAlone",
                {"-i", "show.fseq"},
                0,
                {"[debug] Sequence File Information", "[debug] seqChannelCount       : 512"},
                {"[critical]", kJson}},
        RunCase{"AbsoluteInput",
                {"-i", "{dir}/show.fseq", "-j"},
                0,
                {"[debug] seqFilename           : {dir}/show.fseq", showLine("{dir}/show.fseq")},
                {"[critical]"}},
        versionRefused("VersionThreeParts", "2.2.1"), versionRefused("VersionTrailingPoint", "2."),
        versionRefused("VersionLeadingPoint", ".2"), versionRefused("VersionWord", "abc"),
        versionRefused("VersionBeyond32Bits", "99999999999"),
        versionRefused("MinorBeyond32Bits", "2.99999999999"),
        RunCase{"VersionThreeWithoutOutput", {"-i", "show.fseq", "-f", "3"}, 0, {}, {"[critical]"}},
        RunCase{"CompressionInCapitals",
                {"-i", "show.fseq", "-c", "ZSTD", "-j"},
                1,
                {kCrit + "Unknown compression type: ZSTD"},
                {kJson}},
        RunCase{
            "CompressionKnownNames", {"-i", "show.fseq", "-c", "myzlib"}, 0, {}, {"[critical]"}},
        RunCase{"LevelForms", {"-i", "show.fseq", "-l", "0x10"}, 0, {}, {"[critical]"}},
        RunCase{"LevelWord",
                {"-i", "show.fseq", "-l", "abc"},
                1,
                {kCrit + "pattern not found"},
                {"Sequence File Information"}},
        RunCase{"UnknownOption",
                {"-i", "show.fseq", "--bogus"},
                1,
                {kCrit + "Unknown argument: --bogus"},
                {"Sequence File Information"}},
        RunCase{"MissingValue", {"-i"}, 1, {}, {"Sequence File Information"}},
        rangeRefused("RangeEmpty", "", "Invalid range format: "),
        rangeRefused("RangeThreePieces", "1-2-3", "Invalid range format: 1-2-3"),
        rangeRefused("RangeTrailingDash", "1-", "Invalid range format: 1-"),
        rangeRefused("RangeLastBeforeFirst", "5-3", "Invalid range format: 5-3"),
        rangeRefused("RangeNotANumber", "x-5", "Invalid range format: x-5"),
        rangeRefused("RangeChannelZeroCount", "0+5",
                     "Range start 4294967295 is out of bounds for the source file with 512 "
                     "channels"),
        rangeRefused("RangeChannelZeroLast", "0-5",
                     "Range start 4294967295 is out of bounds for the source file with 512 "
                     "channels"),
        rangeRefused("RangePastSource", "513-600",
                     "Range start 512 is out of bounds for the source file with 512 channels"),
        RunCase{"RangeWithoutSeparatorIgnored",
                {"-i", "show.fseq", "-r", "100", "-j"},
                0,
                {showLine("show.fseq")},
                {"[critical]"}},
        RunCase{"RangeReachingTheLastChannel",
                {"-i", "show.fseq", "-r", "1-512", "-r", "512+1", "-j"},
                0,
                {showLine("show.fseq")},
                {"[critical]"}},
        RunCase{"RangeEndPastSource",
                {"-i", "show.fseq", "-r", "512+1000", "-j"},
                0,
                {showLine("show.fseq")},
                {"[critical]"}},
        // Each step ends the run at its first error, in the order of the main flow.
        RunCase{"OpenBeforeVersion",
                {"-i", "missing.fseq", "-f", "abc"},
                1,
                {kCrit + "Error opening input file: missing.fseq"},
                {"Invalid version format"}},
        RunCase{"VersionBeforeCompression",
                {"-i", "show.fseq", "-c", "ZSTD", "-f", "abc"},
                1,
                {kCrit + "Invalid version format: abc"},
                {"Unknown compression type"}},
        RunCase{"CompressionBeforeRanges",
                {"-i", "show.fseq", "-r", "1-2-3", "-c", "ZSTD"},
                1,
                {kCrit + "Unknown compression type: ZSTD"},
                {"Invalid range format"}},
        RunCase{"ParseBeforeOpen",
                {"-i", "missing.fseq", "-l", "abc"},
                1,
                {kCrit + "pattern not found"},
                {"Error opening input file"}}),
    [](const testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// The option lines are compared whole, with their tabs and trailing spaces, so a change to the
// wording of an option has to be made here too.
TEST(SevrinCommandLineHelp, HelpListsTheOptionsAndEndsWithZero) {
    TempDir dir;
    auto result = Sevrin::run(dir.path(), {"--help"});
    EXPECT_EQ(result.exitStatus, 0);
    LogText log(result.output);
    EXPECT_TRUE(log.containsInOrder({
        "  -h, --help       \tshows help message and exits ",
        "  -v, --version    \tprints version information and exits ",
        "  -i, --input      \tInput fseq File [required]",
        "  -o, --output     \tOuput fseq File ",
        "  -c, --compression\tCompression type (none|zstd|zlib) ",
        "  -r, --ranges     \tRanges, Start Channel-End Channel or Start Channel+Length"
        "(1-300|1+100) ",
        "  -f, --freq       \tSet fseq version (1|2.0|2.2) ",
        "  -n, --nosparse   \tNo Sparse Format ",
        "  -l, --level      \tCompression level ",
        "  -j, --json       \tPrint Header As JSON ",
    })) << result.output;
}

// The input named here does not exist, yet the run ends with 0: the version flag takes effect
// before a file is opened. The entire output is compared, so a single log line would fail the
// test. On Windows the line ends in a carriage return and a newline.
TEST(SevrinCommandLineHelp, VersionPrintsOnlyTheVersion) {
    TempDir dir;
    for (const std::string flag : {"-v", "--version"}) {
        auto result = Sevrin::run(dir.path(), {flag, "-i", "missing.fseq"});
        EXPECT_EQ(result.exitStatus, 0);
#ifdef _WIN32
        EXPECT_EQ(result.output, std::string(kBuildVersion) + "\r\n");
#else
        EXPECT_EQ(result.output, std::string(kBuildVersion) + "\n");
#endif
    }
}

// Arguments are handled from left to right, so the unknown one ends the run before --help is
// reached. Comparing all lines shows that no help text was printed.
TEST(SevrinCommandLineHelp, UnknownOptionBeforeHelpIsReportedFirst) {
    TempDir dir;
    auto result = Sevrin::run(dir.path(), {"--bogus", "--help"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(LogText(result.output).lines(),
              std::vector<std::string>{"[critical] Unknown argument: --bogus"});
}

} // namespace
