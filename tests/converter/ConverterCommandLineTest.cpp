#include "converter/ConverterCommandLine.h"

#include "LogCapture.h"
#include "converter/ConverterPlatform.h"

#include <gtest/gtest.h>

namespace {

// The list is taken by value because argv needs writable char pointers, and these point into the
// copy's own strings. The program name goes in before the pointers are collected, since a later
// insert could move the strings and leave the pointers dangling.
std::optional<ConverterOptions> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "sevrin");
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    // The closing null is not counted in argc, just as in the arguments of main().
    argv.push_back(nullptr);
    return ConverterCommandLine::parse(static_cast<int>(args.size()), argv.data());
}

TEST(ConverterCommandLine, ReadsEveryOption) {
    if (ConverterPlatform::slashBeginsOptions()) {
        GTEST_SKIP() << "its values begin with '/', an option prefix here";
    }
    auto options =
        parse({"-i", "/shows/in.fseq", "-o", "/shows/out.fseq", "-c", "zlib", "-r", "1-10",
               "--ranges", "21+5", "-r", "", "-f", "2.2", "-n", "-l", "7", "-j"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->input, "/shows/in.fseq");
    EXPECT_EQ(options->output, "/shows/out.fseq");
    EXPECT_EQ(options->compression, "zlib");
    EXPECT_EQ(options->ranges, (std::vector<std::string>{"1-10", "21+5", ""}));
    EXPECT_EQ(options->version, "2.2");
    EXPECT_TRUE(options->noSparse);
    EXPECT_EQ(options->level, 7);
    EXPECT_TRUE(options->json);
}

TEST(ConverterCommandLine, LeavesUnnamedOptionsUnset) {
    auto options = parse({"--input", "in.fseq"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->input, "in.fseq");
    EXPECT_FALSE(options->output);
    EXPECT_FALSE(options->compression);
    EXPECT_TRUE(options->ranges.empty());
    EXPECT_FALSE(options->version);
    EXPECT_FALSE(options->noSparse);
    EXPECT_FALSE(options->level);
    EXPECT_FALSE(options->json);
}

struct LevelCase {
    std::string name;
    std::string text;
    std::optional<int> level; // empty: a parse error
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

class ConverterLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(ConverterLevel, ScansIntegerForms) {
    LogCapture log;
    auto options = parse({"-i", "in.fseq", "-l", GetParam().text});
    if (GetParam().level) {
        ASSERT_TRUE(options) << log.text();
        EXPECT_EQ(options->level, GetParam().level);
    } else {
        EXPECT_FALSE(options);
        // Searching backwards from position 0 can match only at the start, so the log has to begin
        // with the critical line.
        EXPECT_EQ(log.text().rfind("[critical] ", 0), 0u) << log.text();
    }
}

// The level must fit a signed 32-bit int: 31 binary ones make 2147483647, the largest value, while
// a one with 31 zeros makes 2147483648 and is refused. A leading 0 means octal, so 010 is 8.
INSTANTIATE_TEST_SUITE_P(
    Forms, ConverterLevel,
    testing::Values(LevelCase{"Hex", "0x10", 16}, LevelCase{"HexCapital", "0X1f", 31},
                    LevelCase{"Octal", "010", 8}, LevelCase{"Zero", "0", 0},
                    LevelCase{"Decimal", "19", 19}, LevelCase{"Negative", "-5", -5},
                    LevelCase{"Binary", "0b11", 3}, LevelCase{"BinaryCapital", "0B101", 5},
                    LevelCase{"BinaryLargest", "0b" + std::string(31, '1'), 2147483647},
                    LevelCase{"BinaryBeyond32Bits", "0b1" + std::string(31, '0'), std::nullopt},
                    LevelCase{"BinaryWithoutDigits", "0b", std::nullopt},
                    LevelCase{"BinaryBadDigit", "0b12", std::nullopt},
                    LevelCase{"Word", "abc", std::nullopt},
                    LevelCase{"TrailingText", "12abc", std::nullopt},
                    LevelCase{"Beyond32Bits", "99999999999", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ConverterCommandLine, BinaryLevelInEveryWayOfGivingIt) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-l", "0b110"}, {"+l", "0b110"}, {"--level", "0b110"}, {"--level=0b110"}}) {
        std::vector<std::string> all{"-i", "in.fseq"};
        all.insert(all.end(), args.begin(), args.end());
        // A fresh capture per pass keeps the messages of one spelling out of the failure text of
        // the next.
        LogCapture log;
        auto options = parse(all);
        ASSERT_TRUE(options) << args[0] << "\n" << log.text();
        EXPECT_EQ(options->level, 6) << args[0];
    }
}

TEST(ConverterCommandLine, PrefixCharactersLeaveAbsolutePathsAlone) {
    if (ConverterPlatform::slashBeginsOptions()) {
        GTEST_SKIP() << "'/' is an option prefix here, where no absolute path begins with it";
    }
    EXPECT_STREQ(ConverterCommandLine::prefixCharacters(), "-+");
    // Names that would be options spelt with '/' where it is a prefix.
    for (const std::string path : {"/abs/show.fseq", "/json", "/?", "/input=x"}) {
        auto options = parse({"-i", path});
        ASSERT_TRUE(options) << path;
        EXPECT_EQ(options->input, path);
        EXPECT_FALSE(options->json);
    }
}

TEST(ConverterCommandLine, UndeclaredNameWithEitherPrefixIsUnknown) {
    for (const std::string name : {"-x", "+x", "--bogus"}) {
        LogCapture log;
        EXPECT_FALSE(parse({"-i", "in.fseq", name}));
        // The whole log is compared, so a second line would fail the test as well.
        EXPECT_EQ(log.text(), "[critical] Unknown argument: " + name + "\n");
    }
}

} // namespace
