/*
 * Checks the JSON line that describes a sequence file's header, on two levels. The escape tests
 * call HeaderReport::escape() directly and let nlohmann::json confirm that the result is valid.
 * The line tests write a file into a TempDir, run sevrin on it with -j and pick the JSON lines out
 * of its output with jsonLines(). Most expected lines are compared as text, so the order of the
 * keys and the spacing count as part of the format.
 */
#include "converter/HeaderReport.h"

#include "ByteBuilder.h"
#include "LogText.h"
#include "SequenceFixture.h"
#include "Sevrin.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <utime.h>

namespace {

struct EscapeCase {
    std::string text;
    std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.escaped;
}

class HeaderReportEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(HeaderReportEscape, EscapesForAJsonString) {
    EXPECT_EQ(HeaderReport::escape(GetParam().text), GetParam().escaped);
    // The escaped text is a valid JSON string that reads back as the name.
    auto parsed = nlohmann::json::parse("\"" + GetParam().escaped + "\"");
    EXPECT_EQ(parsed.get<std::string>(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HeaderReportEscape,
    testing::Values(EscapeCase{"show.fseq", "show.fseq"},
                    EscapeCase{"/shows/2024/show one.fseq", "/shows/2024/show one.fseq"},
                    EscapeCase{R"(C:\shows\a.fseq)", R"(C:\\shows\\a.fseq)"},
                    EscapeCase{R"(say "hi".fseq)", R"(say \"hi\".fseq)"},
                    EscapeCase{"\b\f\n\r\t", R"(\b\f\n\r\t)"},
                    EscapeCase{std::string("a\x01z\x1f", 4), R"(a\u0001z\u001f)"},
                    EscapeCase{"h\xc3\xa9llo", "h\xc3\xa9llo"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

struct Latin1Case {
    const char* name;
    std::string text;
    std::string escaped;
};

void PrintTo(const Latin1Case& c, std::ostream* os) {
    *os << c.name;
}

class HeaderReportLatin1 : public testing::TestWithParam<Latin1Case> {};

// A byte that is not part of valid UTF-8 becomes the character of its value,
// so that the line stays valid JSON; valid UTF-8 is kept as it is.
TEST_P(HeaderReportLatin1, ReadsInvalidBytesAsLatin1) {
    // The parsed string is compared with the escaped text and not with the input, because the
    // invalid bytes have been replaced for good. That works as these cases hold nothing that needs
    // a backslash.
    const auto& c = GetParam();
    EXPECT_EQ(HeaderReport::escape(c.text), c.escaped);
    EXPECT_EQ(nlohmann::json::parse("\"" + c.escaped + "\"").get<std::string>(), c.escaped);
}

// A byte from 0x80 up turns into the two-byte UTF-8 form of the same number: 0xe9 has the top bits
// 11 and the low six bits 101001, which gives c3 a9. Overlong forms, surrogates and values beyond
// Unicode are refused as a whole, and their bytes are converted one by one, so c0 af becomes c3 80
// c2 af. In the last case a valid character and a stray byte end up as the same letter.
INSTANTIATE_TEST_SUITE_P(
    Bytes, HeaderReportLatin1,
    testing::Values(Latin1Case{"Latin1Letter", "caf\xe9.fseq", "caf\xc3\xa9.fseq"},
                    Latin1Case{"HighestByte", "\xff", "\xc3\xbf"},
                    Latin1Case{"CutSequence", "a\xc3", "a\xc3\x83"},
                    Latin1Case{"Overlong", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
                    Latin1Case{"Surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
                    Latin1Case{"BeyondUnicode", "\xf4\x90\x80\x80",
                               "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
                    Latin1Case{"FourByteKept", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
                    Latin1Case{"ValidThenInvalid", "\xc3\xa9\xe9", "\xc3\xa9\xc3\xa9"}),
    [](const auto& info) { return std::string(info.param.name); });

// The lines of a run that hold a JSON object.
std::vector<std::string> jsonLines(const ChildProcess::Result& result) {
    std::vector<std::string> found;
    const LogText log(result.output);
    for (const auto& line : log.lines()) {
        // The check for an empty line must come first, since front() on an empty string is
        // undefined.
        if (!line.empty() && line.front() == '{') {
            found.push_back(line);
        }
    }
    return found;
}

// The header of a zstd file as another program would have written it: one
// compression block and one sparse range.
void writeZstdShow(const std::filesystem::path& path) {
    // The sizes have to agree with each other. The fixed part takes 32 bytes, the one block entry
    // 8 and the one range 6, which makes 46; two bytes of filler bring that to the 48 written at
    // the start, where the 16 bytes of the block begin. Another block or range would change both
    // sums.
    ByteBuilder b;
    b.text("PSEQ").u16(48).u8(0).u8(2);
    b.u16(32 + 8 + 6).u32(600).u32(100).u8(25).u8(0);
    b.u8(0x01).u8(1).u8(1).u8(0).u64(987);
    b.u32(0).u32(16); // block 0: frame 0, 16 bytes
    b.u24(0).u24(600);
    b.fill(2);
    b.fill(16);
    b.writeTo(path);
}

TEST(HeaderReportLine, MatchesTheGoldenLine) {
    TempDir dir;
    writeZstdShow(dir / "show.fseq");
    auto result = Sevrin::run(dir.path(), {"-i", "show.fseq", "-j"});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // Comparing the full list also proves that the run printed exactly one JSON line.
    EXPECT_EQ(jsonLines(result),
              std::vector<std::string>{
                  R"({"Name": "show.fseq", "Version": "2.0", "ID": "987", "StepTime": 25, )"
                  R"("NumFrames": 100, "MaxChannel": 600, "ChannelCount": 600, )"
                  R"("Compression": "zstd", "SparseRanges": [{"Start": 0, "Length": 600}]})"});
}

TEST(HeaderReportLine, EscapesTheName) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows file name cannot hold a double quote";
#endif
    TempDir dir;
    // The raw literal holds a real backslash, a space and two double quotes. Parsing the line
    // undoes the escaping, so the result must equal the name on disk.
    const std::string name = R"(back\slash "quoted".fseq)";
    SequenceFixture::write(dir / name, {});
    auto result = Sevrin::run(dir.path(), {"-i", name, "-j"});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    auto lines = jsonLines(result);
    ASSERT_EQ(lines.size(), 1u) << result.output;
    auto json = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(json["Name"], name);
    // 640 is the default channel count of SequenceFixture::Spec.
    EXPECT_EQ(json["ChannelCount"], 640);
}

TEST(HeaderReportLine, NameThatIsNotUtf8GivesValidJson) {
#ifdef _WIN32
    GTEST_SKIP()
        << "Windows names are UTF-16 text; a name of bytes that are not UTF-8 cannot be made";
#endif
    TempDir dir;
    // The lone byte e9 is not valid UTF-8. The file is still opened under its original bytes,
    // while the report shows the converted name.
    const std::string name = "caf\xe9.fseq";
    SequenceFixture::write(dir / name, {});
    auto result = Sevrin::run(dir.path(), {"-i", name, "-j"});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    auto lines = jsonLines(result);
    ASSERT_EQ(lines.size(), 1u) << result.output;
    EXPECT_EQ(nlohmann::json::parse(lines[0])["Name"], "caf\xc3\xa9.fseq");
}

TEST(HeaderReportLine, LineThatCannotBeWrittenIsAnError) {
#ifdef _WIN32
    GTEST_SKIP() << "needs bash and /dev/full";
#endif
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", {});
    // bash takes the first word after its script as $0, here the path of sevrin, and the rest as
    // "$@". Through exec sevrin replaces the shell, so the exit status is its own. Writes to
    // /dev/full fail with "no space left on device", and only standard output is sent there.
    auto toFullDevice = [&](const std::vector<std::string>& args) {
        return ChildProcess::run(
            Sevrin::command(args, {"bash", "-c", "exec \"$0\" \"$@\" > /dev/full"}), dir.path());
    };
    EXPECT_EQ(toFullDevice({"-i", "in.fseq", "-j"}).exitStatus, 1);
    // The conversion is not started after the failed report.
    EXPECT_EQ(toFullDevice({"-i", "in.fseq", "-j", "-o", "out.fseq", "-c", "none"}).exitStatus, 1);
    // No out.fseq in the folder shows that the second run stopped before it created its output.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.fseq"});
}

struct LineCase {
    std::string name;
    SequenceFixture::Spec spec;
    std::string line;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderReportLines : public testing::TestWithParam<LineCase> {};

// The time is set after the file is written, because writing would change it again. The fixed
// value makes the identifier of the version-1 case predictable; the version-2 cases report the one
// stored in their header.
TEST_P(HeaderReportLines, DescribesTheSource) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", GetParam().spec);
    // A version-1 file reports its modification time as its identifier.
    utimbuf times{1700000000, 1700000000};
    ASSERT_EQ(::utime((dir / "in.fseq").string().c_str(), &times), 0);
    auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-j"});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(jsonLines(result), std::vector<std::string>{GetParam().line});
}

SequenceFixture::Spec v1Spec() {
    SequenceFixture::Spec s;
    s.major = 1;
    return s;
}

// Two ranges with a gap tell the two channel figures apart: ChannelCount is the sum of the
// lengths, 100 + 240 = 340, and MaxChannel is the end of the last range, 200 + 240 = 440.
SequenceFixture::Spec sparseSpec() {
    SequenceFixture::Spec s;
    s.minor = 2;
    s.id = 42;
    s.stored = {{0, 100}, {200, 240}};
    return s;
}

// The identifier in the dense case is the default 0x0102030405060708 of the Spec in decimal. It is
// printed as a string, and the version-1 line has neither Compression nor SparseRanges.
INSTANTIATE_TEST_SUITE_P(
    Sources, HeaderReportLines,
    testing::Values(
        LineCase{"Version1", v1Spec(),
                 R"({"Name": "in.fseq", "Version": "1.0", "ID": "1700000000", "StepTime": 25, )"
                 R"("NumFrames": 5, "MaxChannel": 640, "ChannelCount": 640})"},
        LineCase{"Version2Dense",
                 {},
                 R"({"Name": "in.fseq", "Version": "2.0", "ID": "72623859790382856", )"
                 R"("StepTime": 25, "NumFrames": 5, "MaxChannel": 640, "ChannelCount": 640, )"
                 R"("Compression": "none", "SparseRanges": []})"},
        LineCase{"Version2Sparse", sparseSpec(),
                 R"({"Name": "in.fseq", "Version": "2.2", "ID": "42", "StepTime": 25, )"
                 R"("NumFrames": 5, "MaxChannel": 440, "ChannelCount": 340, )"
                 R"("Compression": "none", "SparseRanges": [{"Start": 0, "Length": 100}, )"
                 R"({"Start": 200, "Length": 240}]})"}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

} // namespace
