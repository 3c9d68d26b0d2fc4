#include "automation_client/CommandExchange.h"

#include "ClientLogCapture.h"

#include <gtest/gtest.h>

namespace {

// One row for all three tables. The tests of failing JSON and of plain answers never compare
// passedOn, so a value there has no effect.
struct AnswerCase {
    std::string answer;
    // The HTTP status; 0 stands for no response, which leaves nothing to fall back on when the
    // answer has no result code.
    int responseCode;
    // Nothing when the answer is accepted.
    std::optional<int> status;
    // The answer passed on when accepted.
    std::string passedOn;
    // The complete expected log; empty demands that nothing at all is logged.
    std::string log;
};

// Builds the log text of several error messages in order, each with its own prefix and line end:
// {"a", "b"} gives "[cuer] [error] a" and "[cuer] [error] b" on two lines.
std::string errorLines(const std::vector<std::string>& messages) {
    std::string text;
    for (const auto& message : messages) {
        text += "[cuer] [error] " + message + "\n";
    }
    return text;
}

// First line of each failure caused by a JSON exception; the exception's own text follows it.
const std::string kParseError = "Error parsing Tessaly response.";

// The "res" number decides and the HTTP status only fills in for a missing one. So {"msg":"done"}
// with status 200 is passed on with "res":200 put in front, while with status 0 it ends with 1.
// Fractions are cut off before the comparison: 200.7 passes as 200, and 404.9 is reported as 404.
// True counts as 1 and is therefore refused.
TEST(CommandExchangeCheck, AnswersAreJudgedByTheirResultCode) {
    const std::vector<AnswerCase> cases = {
        {R"({"res":200,"msg":"ok"})", 200, std::nullopt, R"({"res":200,"msg":"ok"})", ""},
        {R"({"res":404,"msg":"gone"})", 200, 2, "",
         errorLines({R"(Tessaly response has error code: 404. {"res":404,"msg":"gone"})"})},
        // A missing result code is taken from the HTTP status, first in the text.
        {R"({"msg":"done"})", 200, std::nullopt, R"({"res":200,"msg":"done"})", ""},
        {R"( {"msg":"x"} )", 200, std::nullopt, R"( {"res":200,"msg":"x"} )", ""},
        {"{}", 500, 2, "", errorLines({R"(Tessaly response has error code: 500. {"res":500})"})},
        {R"({"msg":"done"})", 0, 1, "",
         errorLines({R"(Tessaly response missing result code: {"msg":"done"}.)"})},
        {"null", 200, std::nullopt, R"({"res":200})", ""},
        {"null", 503, 2, "", errorLines({R"(Tessaly response has error code: 503. {"res":503})"})},
        {"null", 0, 1, "", errorLines({"Tessaly response missing result code: null."})},
        {"[1,2]", 0, 1, "", errorLines({"Tessaly response missing result code: [1,2]."})},
        {R"({"res":200.7})", 200, std::nullopt, R"({"res":200.7})", ""},
        {R"({"res":404.9})", 200, 2, "",
         errorLines({R"(Tessaly response has error code: 404. {"res":404.9})"})},
        {R"({"res":true})", 200, 2, "",
         errorLines({R"(Tessaly response has error code: 1. {"res":true})"})},
        // Compared whole: the low 32 bits of these are 200.
        {R"({"res":4294967496})", 200, 2, "",
         errorLines({R"(Tessaly response has error code: 4294967496. {"res":4294967496})"})},
        {R"({"res":-4294967096})", 200, 2, "",
         errorLines({R"(Tessaly response has error code: -4294967096. {"res":-4294967096})"})},
        {R"({"res":1e300})", 200, 2, "",
         errorLines({R"(Tessaly response has error code: 1e+300. {"res":1e300})"})},
    };
    for (const auto& c : cases) {
        // Made before the call and anew for each case, so that the text compared below holds this
        // answer's messages alone.
        ClientLogCapture logs;
        const auto check = CommandExchange::checkAnswer(c.answer, c.responseCode);
        EXPECT_EQ(check.finalStatus, c.status) << c.answer;
        // The passed-on text only matters for accepted answers, so refused ones are not held to
        // any particular value.
        if (!c.status) {
            EXPECT_EQ(check.answer, c.passedOn) << c.answer;
        }
        EXPECT_EQ(logs.text(), c.log) << c.answer;
    }
}

// These end with 1 even where the HTTP status is 200, because the JSON library throws before any
// code can be compared. "[1,2]" fails here on inserting the HTTP status by key, whereas with
// status 0 the table above expects the "missing result code" message for the same text. The
// messages are the JSON library's own words, so an upgrade that rewords them breaks these cases.
TEST(CommandExchangeCheck, AnswersThatAreNoObjectWithResultCodeFail) {
    const std::vector<AnswerCase> cases = {
        {"", 200, 1, "",
         errorLines({kParseError, "exception id: 101, byte position of error: 1.",
                     "[json.exception.parse_error.101] parse error at line 1, column 1: syntax "
                     "error while parsing value - unexpected end of input; expected '[', '{', or "
                     "a literal"})},
        {"<html>busy</html>", 503, 1, "",
         errorLines({kParseError, "exception id: 101, byte position of error: 1.",
                     "[json.exception.parse_error.101] parse error at line 1, column 1: syntax "
                     "error while parsing value - invalid literal; last read: '<'"})},
        {"[1,2]", 200, 1, "",
         errorLines({kParseError, "[json.exception.type_error.305] cannot use operator[] with a "
                                  "string argument with array"})},
        {R"("text")", 200, 1, "",
         errorLines({kParseError, "[json.exception.type_error.305] cannot use operator[] with a "
                                  "string argument with string"})},
        {"42", 200, 1, "",
         errorLines({kParseError, "[json.exception.type_error.305] cannot use operator[] with a "
                                  "string argument with number"})},
        {"true", 200, 1, "",
         errorLines({kParseError, "[json.exception.type_error.305] cannot use operator[] with a "
                                  "string argument with boolean"})},
        {R"({"res":"200"})", 200, 1, "",
         errorLines(
             {kParseError, "[json.exception.type_error.302] type must be number, but is string"})},
        {R"({"res":null})", 200, 1, "",
         errorLines(
             {kParseError, "[json.exception.type_error.302] type must be number, but is null"})},
    };
    for (const auto& c : cases) {
        ClientLogCapture logs;
        const auto check = CommandExchange::checkAnswer(c.answer, c.responseCode);
        EXPECT_EQ(check.finalStatus, c.status) << c.answer;
        EXPECT_EQ(logs.text(), c.log) << c.answer;
    }
}

TEST(CommandExchangePlain, OnlyAnHttpSuccessStatusIsAccepted) {
    const std::vector<AnswerCase> cases = {
        {"", 200, std::nullopt, "", ""},
        {"playing", 299, std::nullopt, "", ""},
        {"", 0, 1, "", errorLines({"No response from Tessaly."})},
        {"gone", 404, 2, "", errorLines({"Tessaly response has error code: 404. gone"})},
        {"", 300, 2, "", errorLines({"Tessaly response has error code: 300. "})},
        // An interim status is no answer.
        {"odd", 199, 1, "", errorLines({"No response from Tessaly."})},
        {"", 101, 1, "", errorLines({"No response from Tessaly."})},
    };
    for (const auto& c : cases) {
        ClientLogCapture logs;
        EXPECT_EQ(CommandExchange::checkPlainAnswer(c.answer, c.responseCode), c.status)
            << c.responseCode;
        EXPECT_EQ(logs.text(), c.log) << c.responseCode;
    }
}

} // namespace
