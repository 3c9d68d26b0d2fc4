#include "converter/ChannelRangeParser.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

namespace {

struct RangeCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    std::string name;
    std::vector<std::string> values;
    // Starts and ends are compared with this after counting from 0, so with 512 channels the last
    // valid one is 511.
    uint32_t sourceChannels;
    bool accepted;
    ChannelRangeList ranges; // what the settings hold afterwards
    // The sum of the counts, with overlaps counted twice: {20, 5} and {0, 30} give 35.
    int64_t total;
    // Without the level in front and the newline behind, which the test adds.
    std::string message; // the critical line of a refusal
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RangeCase. Failures then show the name instead of raw bytes.
void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ChannelRangeParserTable : public testing::TestWithParam<RangeCase> {};

TEST_P(ChannelRangeParserTable, ParsesAndChecks) {
    const auto& c = GetParam();
    LogCapture log;
    ConversionSettings settings;
    EXPECT_EQ(ChannelRangeParser::parse(c.values, c.sourceChannels, settings), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(settings.channelRanges, c.ranges);
        EXPECT_EQ(settings.channelTotal, c.total);
        // An accepted row must log nothing, so a value without a separator has to be passed over
        // silently.
        EXPECT_EQ(log.text(), "");
    } else {
        // A refusal is checked by its message alone; the ranges and total in such a row are not
        // compared. Equality also demands that nothing else is logged, so parsing must stop at the
        // first bad value.
        EXPECT_EQ(log.text(), "[critical] " + c.message + "\n");
    }
}

// The refused value follows directly; for an empty value the line ends after the space.
const std::string kInvalid = "Invalid range format: ";
// Channel 0 less 1 wraps round in 32 bits to 4294967295, which is then refused as a start beyond
// the source.
const std::string kWrapped =
    "Range start 4294967295 is out of bounds for the source file with 512 channels";

INSTANTIATE_TEST_SUITE_P(
    Values, ChannelRangeParserTable,
    testing::Values(
        RangeCase{"FirstLast", {"1-300"}, 512, true, {{0, 300}}, 300, ""},
        RangeCase{"FirstCount", {"1+100"}, 512, true, {{0, 100}}, 100, ""},
        RangeCase{"StartInsideSource", {"513+10"}, 600, true, {{512, 10}}, 10, ""},
        RangeCase{"TwoInOrder", {"1-10", "21+5"}, 512, true, {{0, 10}, {20, 5}}, 15, ""},
        RangeCase{"UnsortedOverlapping", {"21+5", "1-30"}, 512, true, {{20, 5}, {0, 30}}, 35, ""},
        RangeCase{"OneChannel", {"5-5"}, 512, true, {{4, 1}}, 1, ""},
        RangeCase{"LastChannel", {"512-512"}, 512, true, {{511, 1}}, 1, ""},
        RangeCase{"WholeSource", {"1+512"}, 512, true, {{0, 512}}, 512, ""},
        // Only the first channel is checked: a range may reach past the source's end.
        RangeCase{"EndPastSource", {"512-600"}, 512, true, {{511, 89}}, 89, ""},
        RangeCase{
            "CountPastSource", {"2+4294967294"}, 400, true, {{1, 4294967294}}, 4294967294, ""},
        RangeCase{"SpacesAroundNumbers", {" 3- 7"}, 512, true, {{2, 5}}, 5, ""},
        // '-' is looked for first; the first piece is read up to the '+'.
        RangeCase{"DashBeforePlus", {"1+5-10"}, 512, true, {{0, 10}}, 10, ""},
        RangeCase{"NoSeparatorIgnored", {"100"}, 512, true, {}, 0, ""},
        RangeCase{"NoSeparatorBesideRange", {"100", "1-2"}, 512, true, {{0, 2}}, 2, ""},
        RangeCase{"Empty", {""}, 512, false, {}, 0, kInvalid},
        RangeCase{"ThreePieces", {"1-2-3"}, 512, false, {}, 0, kInvalid + "1-2-3"},
        RangeCase{"TrailingDash", {"1-"}, 512, false, {}, 0, kInvalid + "1-"},
        RangeCase{"LeadingDash", {"-5"}, 512, false, {}, 0, kInvalid + "-5"},
        RangeCase{"TrailingPlus", {"1+"}, 512, false, {}, 0, kInvalid + "1+"},
        RangeCase{"ThreePlusPieces", {"1+2+3"}, 512, false, {}, 0, kInvalid + "1+2+3"},
        RangeCase{"NotANumber", {"x-5"}, 512, false, {}, 0, kInvalid + "x-5"},
        RangeCase{"LastNotANumber", {"5-x"}, 512, false, {}, 0, kInvalid + "5-x"},
        RangeCase{"LastBeforeFirst", {"5-3"}, 512, false, {}, 0, kInvalid + "5-3"},
        RangeCase{"CountZeroByRange", {"5-4"}, 512, false, {}, 0, kInvalid + "5-4"},
        RangeCase{"CountZero", {"5+0"}, 512, false, {}, 0, kInvalid + "5+0"},
        RangeCase{"Beyond32Bits", {"1-99999999999"}, 512, false, {}, 0, kInvalid + "1-99999999999"},
        RangeCase{"ChannelZeroCount", {"0+5"}, 512, false, {}, 0, kWrapped},
        RangeCase{"ChannelZeroLast", {"0-5"}, 512, false, {}, 0, kWrapped},
        RangeCase{"StartPastSource",
                  {"513-600"},
                  512,
                  false,
                  {},
                  0,
                  "Range start 512 is out of bounds for the source file with 512 channels"},
        RangeCase{"StopsAtFirstBadValue", {"1-2-3", "0+1"}, 512, false, {}, 0, kInvalid + "1-2-3"}),
    [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

} // namespace
