#include "CuerTest.h"

#include <sstream>

using nlohmann::json;

namespace {

// The tests using this route expect its body printed back unchanged, res before msg, although the
// script lines made from it come by name, msg before res.
const json kOkRoute = {{"path", "/CuerAutomation"}, {"body", R"({"res":200,"msg":"ok"})"}};

// A final line break adds no empty entry, so "a\nb\n" gives two lines and an empty text gives
// none. Blank lines in between are kept and count.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        result.push_back(line);
    }
    return result;
}

using CuerOptions = CuerTest;

// Help wins over a command given beside it: the run ends with status 0 and logs no request.
TEST_F(CuerOptions, HelpListsEveryOptionOnStandardError) {
    // Rows stand in the order in which the client must print them. An option that takes a value
    // has "=<str>" as part of its long name here, so that marker is checked too.
    const std::vector<std::tuple<std::string, std::string, std::string>> table = {
        {"h", "help", "show this help message"},
        {"v", "verbose", "Verbose messages to stderr."},
        {"A", "TessalyA", "Connect to Tessaly listening on the A port."},
        {"B", "TessalyB", "Connect to Tessaly listening on the B port."},
        {"i", "IPAddress=<str>", "IP address of the machine running Tessaly."},
        {"t", "TemplateFile=<str>", "File containing the template for the request."},
        {"c", "Command=<str>", "The command to send."},
        {"s", "script=<str>", "Output a script file to access values."},
        {"p1", "Parameter1=<str>", "First template substitution parameter."},
        {"p2", "Parameter2=<str>", "Second template substitution parameter."},
        {"p3", "Parameter3=<str>", "Third template substitution parameter."},
        {"p4", "Parameter4=<str>", "Fourth template substitution parameter."},
        {"p5", "Parameter5=<str>", "Fifth template substitution parameter."},
        {"p6", "Parameter6=<str>", "Sixth template substitution parameter."},
        {"p7", "Parameter7=<str>", "Seventh template substitution parameter."},
        {"p8", "Parameter8=<str>", "Eighth template substitution parameter."},
        {"p9", "Parameter9=<str>", "Ninth template substitution parameter."},
    };
    for (const std::string option : {"-h", "--help"}) {
        const auto outcome = cuer({option, "-c", "{}"});
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_EQ(output(outcome), kStartLine);

        const auto usage = lines(outcome.standardError);
        // This must be an ASSERT, because the loop below reads usage[n + 1] for each row. The
        // extra line is the summary at index 0: 17 rows need 18 lines.
        ASSERT_EQ(usage.size(), table.size() + 1) << outcome.standardError;
        EXPECT_EQ(usage[0].rfind("Usage: cuer [-h] [-v] [-A] [-B] [-i <str>]", 0), 0u);
        for (std::size_t n = 0; n < table.size(); ++n) {
            const auto& [shortName, longName, description] = table[n];
            const std::string& line = usage[n + 1];
            // Searching backwards from position 0 can match only at the very start, so a result of
            // 0 means the line has this prefix.
            EXPECT_EQ(line.rfind("  -" + shortName + ", --" + longName, 0), 0u) << line;
            // Only the end of the line is compared, which leaves the padding between name and
            // description free to change.
            EXPECT_EQ(line.substr(line.size() - description.size()), description) << line;
        }
    }
}

TEST_F(CuerOptions, BadCommandLineShowsUsageAndReadsNoCommand) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-x"}, "Unknown option 'x'"},
        {{"-x", "-c", R"({"cmd":"x"})"}, "Unknown option 'x'"},
        {{"-c"}, "Option 'c' requires a value."},
        {{"--Command"}, "Option 'Command' requires a value."},
        {{"-ifoo", "-c", "{}"}, "Separator expected after the option 'i'."},
        {{"-c", "{}", "extra"}, "Unexpected parameter 'extra'"},
        // '/' begins no option here: it begins paths.
        {{"-c", "{}", "/verbose"}, "Unexpected parameter '/verbose'"},
        {{"/?"}, "Unexpected parameter '/?'"},
    };
    for (const auto& [arguments, message] : cases) {
        ProgramRun::Settings settings;
        settings.standardInput = "{\"cmd\":\"fromStdin\"}\n";
        const auto outcome = cuer(arguments, settings);
        EXPECT_EQ(outcome.exitStatus, 1) << arguments[0];
        // Not even the request line: nothing was read and nothing was sent.
        EXPECT_EQ(output(outcome), kStartLine);
        EXPECT_NE(outcome.standardError.find("Usage: cuer "), std::string::npos);
        EXPECT_NE(outcome.standardError.find(message), std::string::npos) << outcome.standardError;
    }
}

TEST_F(CuerOptions, ConflictingOptionsEndWithStatusOne) {
    // Each row is valid but for the one pair of options that exclude each other, so the message
    // can only come from that pair.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-A", "-B", "-c", "{}"}, "Cannot specify both -A and -B."},
        {{"-t", path("missing.json"), "-c", "{}"}, "Cannot specify both -t and -c."},
    };
    for (const auto& [arguments, message] : cases) {
        const auto outcome = cuer(arguments);
        EXPECT_EQ(outcome.exitStatus, 1);
        // The template is not looked at and nothing is sent.
        EXPECT_EQ(output(outcome), kStartLine + "[cuer] [error] " + message + "\n");
    }
}

TEST_F(CuerOptions, QuietRunLogsStartAndTheRequestAndPrintsTheAnswer) {
    // Both ports listen, so a client that picks the wrong one still gets its answer and is caught
    // by the port comparison.
    startHost(json::array({kOkRoute}), {kPortA, kPortB});
    // The first row has neither -A nor -B and must reach port A. The last one covers the long
    // forms, with the value after an equals sign.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"-i", host.address()}, kPortA},
        {{"-A", "-i", host.address()}, kPortA},
        {{"-B", "-i", host.address()}, kPortB},
        {{"--TessalyB", "--IPAddress=" + host.address()}, kPortB},
    };
    for (const auto& [arguments, port] : cases) {
        auto withCommand = arguments;
        withCommand.insert(withCommand.end(), {"-c", R"({"cmd":"getVersion"})"});
        const auto outcome = cuer(withCommand);
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_EQ(output(outcome), kStartLine + requestLine("/CuerAutomation", "POST", port) +
                                       "{\"res\":200,\"msg\":\"ok\"}\n");
        // Requests pile up over the loop, so the last one belongs to this run.
        EXPECT_EQ(host.requests().back().port, port);
    }
}

// No host is started and the exit status is not checked, since what listens on the machine's own
// port is unknown. The request line must directly follow the start line.
TEST_F(CuerOptions, DefaultHostIsTheLocalMachine) {
    const auto outcome = cuer({"-c", "{}"});
    EXPECT_EQ(output(outcome).find("[curl] [info] Adding Synchronous CURL - URL: "
                                   "http://127.0.0.1:49913/CuerAutomation    Method: POST\n"),
              kStartLine.size());
}

TEST_F(CuerOptions, VerboseMessagesComeInTheOrderOfTheOptions) {
    startHost(json::array({kOkRoute}), {kPortB});
    // The options are deliberately out of order: -p3 precedes -p1 and -B comes last, yet the log
    // below has a fixed order. With x for %P3 and y for %P1 the command becomes {"a":"x y"}.
    const auto outcome = cuer({"-c", R"({"a":"%P3 %P1"})", "-p3", "x", "-s", path("out.bat"), "-v",
                               "-p1", "y", "-i", host.address(), "-B"});
    EXPECT_EQ(outcome.exitStatus, 0);
    // Each script line is logged with its own line break, hence the doubled ones. They appear
    // after the request and before the printed answer.
    EXPECT_EQ(output(outcome),
              kStartLine + "[cuer] [info] Connecting to Tessaly B.\n" +
                  "[cuer] [info] Connecting to Tessaly on ip: " + host.address() + ".\n" +
                  "[cuer] [info] Creating script: " + path("out.bat") + ".\n" +
                  "[cuer] [info] Command: {\"a\":\"%P3 %P1\"}.\n" +
                  "[cuer] [info] Parameter 1: y.\n" + "[cuer] [info] Parameter 3: x.\n" +
                  "[cuer] [info] Command after parameter replacement: {\"a\":\"x y\"}.\n" +
                  requestLine("/CuerAutomation", "POST", kPortB) + "[cuer] [info] @set msg=ok\n\n" +
                  "[cuer] [info] @set res=200\n\n" + "{\"res\":200,\"msg\":\"ok\"}\n");
    // The log alone would not prove that the replaced text is what was sent.
    EXPECT_EQ(host.requests().at(0).body, R"({"a":"x y"})");
}

TEST_F(CuerOptions, BareIpv6AddressGoesInBrackets) {
    // An IPv6 address that stands for the test's own loopback address.
    startHost(json::array({{{"prefix", "/"}, {"body", R"({"res":200})"}}}));
    const std::string mapped = "::ffff:" + host.address();
    const auto outcome = cuer({"-i", mapped, "-c", "{\"cmd\":\"x\"}"});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardOutput;
    EXPECT_EQ(output(outcome),
              kStartLine + "[curl] [info] Adding Synchronous CURL - URL: http://[" + mapped +
                  "]:49913/CuerAutomation    Method: POST\n{\"res\":200}\n");
    EXPECT_EQ(host.requests().size(), 1u);
}

// An empty value counts as given: it does not fall back to the local machine as a missing -i does.
TEST_F(CuerOptions, EmptyAddressIsRefused) {
    const auto outcome = cuer({"-i", "", "-c", "{\"cmd\":\"x\"}"});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(output(outcome),
              kStartLine + "[cuer] [error] The IP address given with -i is empty.\n");
}

} // namespace
