/*
 * Checks the text steps a command passes through before it is sent: dropping the final line break,
 * telling JSON from plain text, filling in parameters and escaping their values. Cases are written
 * as UTF-8 strings and converted to wxString and back by the helpers, so that comparison is by
 * bytes. Substitution gets its values as a fixed array, built here from a map of parameter
 * numbers.
 */
#include "automation_client/CommandText.h"

#include "ClientLogCapture.h"

#include <gtest/gtest.h>
#include <map>

namespace {

// wxString::FromUTF8 gives an empty string for invalid UTF-8, so the cases must hold valid text.
wxString utf8(const std::string& text) {
    return wxString::FromUTF8(text.data(), text.size());
}

std::string toUtf8(const wxString& text) {
    const auto buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

// Numbers start at 1 and must not exceed kParameterCount, since n - 1 is used as an unchecked
// index. Parameters not given stay empty strings.
std::array<wxString, ClientOptions::kParameterCount>
parameters(const std::map<int, std::string>& given) {
    std::array<wxString, ClientOptions::kParameterCount> result;
    for (const auto& [n, value] : given) {
        result[static_cast<std::size_t>(n - 1)] = utf8(value);
    }
    return result;
}

TEST(CommandTextJsonEscape, EscapesLikeTheJsonLibraryWithoutQuotes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {R"(say "hi")", R"(say \"hi\")"},
        {R"(C:\show)", R"(C:\\show)"},
        {"\b\f\n\r\t", R"(\b\f\n\r\t)"},
        {"\x01 \x1f", R"(\u0001 \u001f)"},
        {"a/b", "a/b"},
        {"\x7f", "\x7f"},
        {"Zürich €", "Zürich €"},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(toUtf8(CommandText::jsonEscape(utf8(text))), escaped) << text;
    }
}

// Markers are replaced in rising number, so a value may bring in a later marker but not an earlier
// one. "%P1 %P2" with 1 = "%P2" and 2 = "y" first becomes "%P2 %P2", then "y y"; in "%P2 %P1" with
// 2 = "%P1" that value stays as text. A marker takes one digit, so "%P10" is %P1 followed by "0",
// and a marker without a value disappears.
TEST(CommandTextSubstitution, ReplacesMarkersInOrderAndEscapesOnlyInJson) {
    struct Case {
        std::string text;
        std::map<int, std::string> given;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"a":"%P1"})", {{1, R"(say "hi")"}}, R"({"a":"say \"hi\""})"},
        {"say %P1", {{1, R"(say "hi")"}}, R"(say say "hi")"},
        {R"( {"a":"%P1"})", {{1, R"(")"}}, R"( {"a":"\""})"},
        {"\n\t{\"a\":\"%P1\"}", {{1, "line\nbreak"}}, "\n\t{\"a\":\"line\\nbreak\"}"},
        {R"({"a":"%P1%P2","c":"%P3"})", {{3, "3"}}, R"({"a":"","c":"3"})"},
        {"%P1%P1", {{1, "x"}}, "xx"},
        {"%P1 %P2", {{1, "%P2"}, {2, "y"}}, "y y"},
        {"%P2 %P1", {{1, "x"}, {2, "%P1"}}, "%P1 x"},
        {"%P10", {{1, "a"}}, "a0"},
        {"%p1", {{1, "a"}}, "%p1"},
        {"%P1%P2%P3%P4%P5%P6%P7%P8%P9",
         {{1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}, {6, "6"}, {7, "7"}, {8, "8"}, {9, "9"}},
         "123456789"},
        // Decided on the text as given: a brace brought in by -p1 makes no JSON.
        {R"(%P1"a":"%P2"})", {{1, "{"}, {2, R"("q")"}}, R"({"a":""q""})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            toUtf8(CommandText::substituteParameters(utf8(c.text), parameters(c.given), false)),
            c.expected)
            << c.text;
    }
}

TEST(CommandTextSubstitution, VerboseLogsTheResult) {
    ClientLogCapture logs;
    CommandText::substituteParameters("play %P1", parameters({{1, "Show1"}}), true);
    EXPECT_EQ(logs.text(), "[cuer] [info] Command after parameter replacement: play Show1.\n");
}

// A "[" does not count as JSON here: only an object, recognised by its opening brace, does.
TEST(CommandTextJsonFlag, WhiteSpaceBeforeTheBraceIsSkipped) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"{}", true},  {" \t\r\n\v\f{", true}, {"", false},
        {"  ", false}, {"x{", false},          {"[{}]", false},
    };
    for (const auto& [text, json] : cases) {
        EXPECT_EQ(CommandText::isJsonText(utf8(text)), json) << "'" << text << "'";
    }
}

// At most one "\n" goes, together with a "\r" directly before it. A lone "\r" at the end is kept,
// and "a\n\n" keeps its first break.
TEST(CommandTextLine, OnlyTheFinalLineBreakIsDropped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"getVersion\n", "getVersion"},
        {"getVersion\r\n", "getVersion"},
        {"getVersion", "getVersion"},
        {"getVersion\r", "getVersion\r"},
        {"\n", ""},
        {"a\n\n", "a\n"},
        {"", ""},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(CommandText::withoutLineBreak(line), expected);
    }
}

} // namespace
