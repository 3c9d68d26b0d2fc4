#include "CuerTest.h"

#include <filesystem>

using nlohmann::json;

namespace {

// Accepts whatever path is requested, so the tests can judge the recorded request instead of the
// route.
const json kAnyRoute = {{"prefix", "/"}, {"body", R"({"res":200})"}};
const std::string kNoCommand = "[cuer] [error] No command found to execute.\n";

// Encodes with the byte-order mark FF FE and the low byte of each unit first: U+00FC becomes FC
// 00. The mark is what tells the reader that the file is UTF-16.
std::string utf16le(const std::u16string& text) {
    std::string bytes = "\xff\xfe";
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xff);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

using CuerCommandSource = CuerTest;

// The first character picks the form of the request: a line starting with "{" goes to
// /CuerAutomation as the body, other text becomes the path with an empty body. Only the first line
// counts, so "second" is never sent.
TEST_F(CuerCommandSource, StandardInputLineIsSentWithoutItsLineBreak) {
    startHost(json::array({kAnyRoute}));
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"{\"cmd\":\"getVersion\"}\n", "/CuerAutomation", R"({"cmd":"getVersion"})"},
        {"getVersion\n", "/getVersion", ""},
        {"getVersion\r\n", "/getVersion", ""},
        {"getVersion", "/getVersion", ""},
        {"first\nsecond\n", "/first", ""},
    };
    for (const auto& [input, requestPath, body] : cases) {
        ProgramRun::Settings settings;
        settings.standardInput = input;
        const auto outcome = cuer({"-i", host.address()}, settings);
        EXPECT_EQ(outcome.exitStatus, 0) << input;
        // The host keeps the requests of earlier cases too; the last one belongs to this run.
        const auto request = host.requests().back();
        EXPECT_EQ(request.path, requestPath) << input;
        EXPECT_EQ(request.body, body) << input;
    }
}

// The output is compared whole, which fixes the order of the messages: connection, source, line
// read, replacement, request and finally the answer.
TEST_F(CuerCommandSource, VerboseShowsTheLineRead) {
    startHost(json::array({kAnyRoute}));
    ProgramRun::Settings settings;
    settings.standardInput = "getVersion\n";
    const auto outcome = cuer({"-v", "-A", "-i", host.address()}, settings);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(output(outcome), kStartLine + "[cuer] [info] Connecting to Tessaly A.\n" +
                                   "[cuer] [info] Connecting to Tessaly on ip: " + host.address() +
                                   ".\n" + "[cuer] [info] Reading command from stdin.\n" +
                                   "[cuer] [info] Command read from stdin: getVersion.\n" +
                                   "[cuer] [info] Command after parameter replacement: "
                                   "getVersion.\n" +
                                   requestLine("/getVersion", "GET") + "{\"res\":200}\n");
}

// No host is started, so an attempt to send would add a connection error to the output compared
// below. The last case has a usable line on standard input and still fails: an empty template does
// not fall back to it.
TEST_F(CuerCommandSource, EmptyCommandIsRefusedBeforeAnythingIsSent) {
    folder.write("empty.json", "");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, ""},
        {{}, "\n"},
        {{}, "\r\n"},
        {{"-c", ""}, ""},
        {{"-t", path("empty.json")}, "getVersion\n"},
    };
    for (const auto& [arguments, input] : cases) {
        ProgramRun::Settings settings;
        settings.standardInput = input;
        auto withAddress = arguments;
        // The address is added here so that the table lists only what differs between the cases.
        withAddress.insert(withAddress.end(), {"-i", host.address()});
        const auto outcome = cuer(withAddress, settings);
        EXPECT_EQ(outcome.exitStatus, 1);
        EXPECT_EQ(output(outcome), kStartLine + kNoCommand);
    }
}

// Unlike an empty template, an empty -c value counts as no command given, and standard input is
// read.
TEST_F(CuerCommandSource, EmptyCommandOptionFallsBackToStandardInput) {
    startHost(json::array({kAnyRoute}));
    ProgramRun::Settings settings;
    settings.standardInput = "getVersion\n";
    const auto outcome = cuer({"-c", "", "-i", host.address()}, settings);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(host.requests().at(0).path, "/getVersion");
}

// The line is 5021 bytes long with its line break, so the cut falls inside the padding and the
// body ends without its closing quote and brace. It is posted all the same, because only the start
// of the text decides the form. Neither the rest of the line nor the next one is added.
TEST_F(CuerCommandSource, LongStandardInputLineIsCutAfter4094Bytes) {
    startHost(json::array({kAnyRoute}));
    const std::string line = R"({"cmd":"x","pad":")" + std::string(5000, 'p') + "\"}\n";
    ProgramRun::Settings settings;
    settings.standardInput = line + "more input\n";
    cuer({"-i", host.address()}, settings);
    EXPECT_EQ(host.requests().at(0).body, line.substr(0, 4094));
}

// Line breaks inside and at the end of a JSON template reach the host unchanged, while the quotes
// in the first parameter are escaped so that the body stays valid JSON.
TEST_F(CuerCommandSource, TemplateIsTakenWholeWithParametersFilledIn) {
    startHost(json::array({kAnyRoute}));
    folder.write("play.json", "{\"cmd\":\"playSequence\",\n \"args\":[\"%P1\",\"%P2\"]}\n");
    const auto outcome =
        cuer({"-i", host.address(), "-t", path("play.json"), "-p1", R"(Show "1")", "-p2", "1"});
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(host.requests().at(0).body,
              "{\"cmd\":\"playSequence\",\n \"args\":[\"Show \\\"1\\\"\",\"1\"]}\n");
}

// All three encodings of the same text must arrive as the same UTF-8 body, without any byte-order
// mark in front.
TEST_F(CuerCommandSource, TemplateEncodingIsDetected) {
    startHost(json::array({kAnyRoute}));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {utf16le(u"{\"name\":\"Z\u00fcrich %P1\"}"), "{\"name\":\"Z\u00fcrich x\"}"},
        {"\xef\xbb\xbf{\"name\":\"Z\xc3\xbcrich %P1\"}", "{\"name\":\"Z\u00fcrich x\"}"},
        // Not UTF-8 and no byte-order mark: the single-byte fallback.
        {"{\"name\":\"Z\xfcrich %P1\"}", "{\"name\":\"Z\u00fcrich x\"}"},
    };
    for (const auto& [bytes, body] : cases) {
        folder.write("template.json", bytes);
        const auto outcome = cuer({"-i", host.address(), "-t", path("template.json"), "-p1", "x"});
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_EQ(host.requests().back().body, body);
    }
}

std::string utf32le(const std::u32string& text) {
    std::string bytes = std::string("\xff\xfe\0\0", 4);
    for (const char32_t unit : text) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes += static_cast<char>((unit >> shift) & 0xff);
        }
    }
    return bytes;
}

// A character that the code page cannot hold (here an unpaired surrogate,
// which UTF-8 cannot encode) would go out altered: the command is refused.
TEST_F(CuerCommandSource, CommandTheCodePageWouldAlterIsNotSent) {
    startHost(json::array({kAnyRoute}));
    folder.write("template.json", utf32le(U"{\"cmd\":\"start\",\"v\":\"") +
                                      utf32le(std::u32string(1, char32_t{0xD800})).substr(4) +
                                      utf32le(U"\"}").substr(4));
    const auto outcome = cuer({"-i", host.address(), "-t", path("template.json")});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(output(outcome), kStartLine + "[cuer] [error] The command holds characters that this "
                                            "system's code page cannot represent; it was not "
                                            "sent.\n");
    EXPECT_TRUE(host.requests().empty());
}

// A directory exists but cannot serve as a template, so it gets the same message as a missing
// path.
TEST_F(CuerCommandSource, TemplateThatIsNoFileIsNotFound) {
    std::filesystem::create_directory(folder / "shows");
    for (const auto& name : {path("missing.json"), path("shows")}) {
        const auto outcome = cuer({"-i", host.address(), "-t", name});
        EXPECT_EQ(outcome.exitStatus, 1);
        EXPECT_EQ(output(outcome),
                  kStartLine + "[cuer] [error] Template file " + name + " not found.\n");
    }
}

// The "C" locale does not promise UTF-8, so arguments converted by locale rules could be lost or
// altered. U+2603 lies outside Latin-1, so a single-byte conversion could not carry it either.
TEST_F(CuerCommandSource, NonAsciiArgumentsArriveAsUtf8WhateverTheLocale) {
    startHost(json::array({kAnyRoute}));
    for (const std::string locale : {"C.UTF-8", "C"}) {
        ProgramRun::Settings settings;
        settings.environment = {"LC_ALL=" + locale};
        const auto outcome =
            cuer({"-i", host.address(), "-c", "{\"name\":\"%P1\"}", "-p1", "Z\u00fcrich \u2603"},
                 settings);
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_EQ(host.requests().back().body, "{\"name\":\"Z\u00fcrich \u2603\"}") << locale;
    }
}

// Two runs share one standard input. If the first read ahead past its own line, the second would
// find nothing or a torn line. A pipe and a file are both tried, because bytes read too far can be
// given back by seeking in a file but not in a pipe.
TEST_F(CuerCommandSource, EachRunReadsOnlyItsOwnLineOfStandardInput) {
    startHost(json::array({kAnyRoute}));
    folder.write("commands.txt", "{\"cmd\":\"a\"}\n{\"cmd\":\"b\"}\n");
    // The braces group both runs, so a redirection placed after them opens the file once and the
    // second run goes on where the first stopped.
    const std::string twoRuns =
        "{ \"$CUER\" -i " + host.address() + "; \"$CUER\" -i " + host.address() + "; }";
    ProgramRun::Settings fromPipe;
    fromPipe.standardInput = "{\"cmd\":\"a\"}\n{\"cmd\":\"b\"}\n";
    const std::vector<std::pair<std::string, ProgramRun::Settings>> runs = {
        {twoRuns, fromPipe},
        {twoRuns + " <commands.txt", {}},
    };
    for (const auto& [script, settings] : runs) {
        // Requests pile up over both scripts, so the count before the run gives the position of
        // this script's first request.
        const std::size_t before = host.requests().size();
        const auto outcome = shell(script, settings);
        EXPECT_EQ(outcome.exitStatus, 0) << script << "\n" << outcome.standardOutput;
        const auto requests = host.requests();
        // Must stop the test on a mismatch, as the two lines below index the list.
        ASSERT_EQ(requests.size(), before + 2) << script;
        EXPECT_EQ(requests[before].body, R"({"cmd":"a"})");
        EXPECT_EQ(requests[before + 1].body, R"({"cmd":"b"})");
    }
}

// A pipe is no regular file and has no size to ask for beforehand, so checks on a template's type
// or size must still let it through.
TEST_F(CuerCommandSource, TemplateMayBeAPipe) {
    startHost(json::array({kAnyRoute}));
    ProgramRun::Settings settings;
    settings.standardInput = "{\"cmd\":\"%P1\"}";
    const auto outcome = cuer({"-i", host.address(), "-t", "/dev/stdin", "-p1", "piped"}, settings);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardOutput;
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(host.requests()[0].body, R"({"cmd":"piped"})");
}

TEST_F(CuerCommandSource, TemplateAboveSixtyFourMebibytesIsRefused) {
    const std::string name = path("huge.json");
    folder.write("huge.json", "");
    // Extends the empty file to 67108865 bytes, one above the limit, without the test having to
    // write the contents.
    std::filesystem::resize_file(name, (std::uintmax_t{64} << 20) + 1);
    const auto outcome = cuer({"-i", host.address(), "-t", name});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(output(outcome),
              kStartLine + "[cuer] [error] Template file " + name + " is larger than 64 MiB.\n");
}

} // namespace
