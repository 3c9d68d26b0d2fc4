/*
 * Checks splitting text at a separator, reading 32-bit integers and turning binary literals into
 * decimal text. The split and integer checks run from tables: each entry becomes a test of its
 * own, named through caseName and printed through PrintTo. Refused input is expected as an empty
 * optional, which keeps it apart from a real zero. The binary literals share one plain test that
 * loops over its pairs.
 */
#include "converter/TextNumbers.h"

#include <cctype>
#include <gtest/gtest.h>

namespace {

// Test names from the case text: letters and digits kept, the rest spelled.
std::string caseName(const std::string& text, size_t index) {
    // The index keeps names unique when texts are empty or spell alike: the empty split case
    // becomes Case5_, and -5 becomes Case8_Minus5.
    std::string name = "Case" + std::to_string(index) + "_";
    for (char c : text) {
        // The cast is needed because isalnum is undefined for negative values other than EOF.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        } else if (c == '-') {
            name += "Minus";
        } else if (c == '+') {
            name += "Plus";
        } else if (c == '.') {
            name += "Dot";
        } else {
            name += "_";
        }
    }
    return name;
}

struct SplitCase {
    std::string text;
    char separator;
    std::vector<std::string> pieces;
};

// googletest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// SplitCase.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.text;
}

class TextNumbersSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(TextNumbersSplit, ReadsPiecesOneAfterAnother) {
    const auto& c = GetParam();
    EXPECT_EQ(TextNumbers::split(c.text, c.separator), c.pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, TextNumbersSplit,
    testing::Values(SplitCase{"2.2", '.', {"2", "2"}},
                    // A trailing separator adds no empty last piece, a leading one
                    // gives an empty first piece.
                    SplitCase{"2.", '.', {"2"}}, SplitCase{".2", '.', {"", "2"}},
                    SplitCase{"2.2.1", '.', {"2", "2", "1"}}, SplitCase{"2..", '.', {"2", ""}},
                    SplitCase{"", '.', {}}, SplitCase{"1-2-3", '-', {"1", "2", "3"}},
                    SplitCase{"1-", '-', {"1"}}, SplitCase{"-5", '-', {"", "5"}}),
    [](const auto& info) { return caseName(info.param.text, info.index); });

// A 64-bit value lets one type serve the signed and the unsigned table: it holds -2147483648 as
// well as 4294967295.
struct NumberCase {
    std::string text;
    std::optional<int64_t> value; // empty: refused
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.text;
}

class TextNumbersInt32 : public testing::TestWithParam<NumberCase> {};

TEST_P(TextNumbersInt32, ReadsLikeTheStandardConversion) {
    const auto& c = GetParam();
    auto got = TextNumbers::toInt32(c.text);
    // Stops the test on a mismatch, so the comparison below never dereferences an empty
    // expectation.
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (got) {
        EXPECT_EQ(*got, *c.value) << c.text;
    }
}

// Leading space and a sign are accepted, and reading stops at the first non-digit, so 2abc gives
// 2. Both ends of the range are tried together with the value just past them; the last entry does
// not fit 64 bits either.
INSTANTIATE_TEST_SUITE_P(
    Values, TextNumbersInt32,
    testing::Values(NumberCase{"2", 2}, NumberCase{" 7", 7}, NumberCase{"+3", 3},
                    NumberCase{"-4", -4}, NumberCase{"2abc", 2}, NumberCase{"abc", std::nullopt},
                    NumberCase{"", std::nullopt}, NumberCase{"2147483647", 2147483647},
                    NumberCase{"-2147483648", -2147483648LL},
                    NumberCase{"2147483648", std::nullopt}, NumberCase{"-2147483649", std::nullopt},
                    NumberCase{"99999999999", std::nullopt},
                    NumberCase{"99999999999999999999", std::nullopt}),
    [](const auto& info) { return caseName(info.param.text, info.index); });

class TextNumbersUInt32 : public testing::TestWithParam<NumberCase> {};

TEST_P(TextNumbersUInt32, ReadsLikeTheStandardConversion) {
    const auto& c = GetParam();
    auto got = TextNumbers::toUInt32(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (got) {
        EXPECT_EQ(*got, static_cast<uint32_t>(*c.value)) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, TextNumbersUInt32,
    testing::Values(NumberCase{"300", 300}, NumberCase{" 12", 12}, NumberCase{"12x", 12},
                    NumberCase{"4294967295", 4294967295LL}, NumberCase{"4294967296", std::nullopt},
                    NumberCase{"x", std::nullopt}, NumberCase{"", std::nullopt},
                    // A minus sign wraps, as the standard unsigned conversion does.
                    NumberCase{"-1", 4294967295LL},
                    NumberCase{"99999999999999999999", std::nullopt}),
    [](const auto& info) { return caseName(info.param.text, info.index); });

// Stricter than the integer readers: a leading space or a wrong digit refuses the whole text, so
// 0b12 is not read as 1. Results are compared as text because 2 to the power 70 exceeds 64 bits.
TEST(TextNumbersBinary, WritesBinaryDigitsInDecimal) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"0b0", "0"},
        {"0b11", "3"},
        {"0B101", "5"},
        {"0b00010", "2"},
        // Exact however long: 2 to the power 70.
        {"0b1" + std::string(70, '0'), "1180591620717411303424"},
        {"0b", std::nullopt},
        {"0b12", std::nullopt},
        {"0x11", std::nullopt},
        {"11", std::nullopt},
        {" 0b1", std::nullopt},
    };
    for (const auto& [text, decimal] : cases) {
        EXPECT_EQ(TextNumbers::binaryAsDecimal(text), decimal) << text;
    }
}

} // namespace
