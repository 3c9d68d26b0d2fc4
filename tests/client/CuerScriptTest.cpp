/*
 * Runs the client with -s against a host that gives a fixed JSON answer, then compares the script
 * file byte for byte along with the log and exit status. Together the tests settle which members
 * become @set lines, how values are escaped, and when an existing file is replaced or kept. The
 * host must be started, and any old script written, before the client runs.
 */
#include "CuerTest.h"

using nlohmann::json;

namespace {

using CuerScript = CuerTest;

// The script is sorted by name, while the printed answer keeps the order in which the host sent
// it.
TEST_F(CuerScript, TopLevelStringsAndIntegersBecomeSetLinesInNameOrder) {
    const std::string answer = R"({"res":200,"msg":"done","count":3})";
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", answer}}}));
    const auto outcome = cuer({"-i", host.address(), "-c", "{}", "-s", path("out.bat")});

    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(folder.read("out.bat"), "@set count=3\n@set msg=done\n@set res=200\n");
    EXPECT_EQ(output(outcome), kStartLine + requestLine("/CuerAutomation", "POST") + answer + "\n");
}

TEST_F(CuerScript, ValuesAreWrittenSoTheInterpreterTakesThemLiterally) {
    // The object, boolean, fraction, null and list must yield no line, nor must "lf", whose
    // decoded line break would split its @set line in two. Both large integers lie outside the
    // signed 32-bit range and must keep every digit.
    const std::string answer = R"({"res":200,"data":{"a":1},"ok":true,"t":1.5,"n":null,)"
                               R"("list":[1,2],"lf":"a\nb","v":"50% & more",)"
                               R"("frames":4294967295,"offset":-5000000000})";
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", answer}}}));
    const auto outcome = cuer({"-i", host.address(), "-c", "{}", "-s", path("out.bat")});

    EXPECT_EQ(outcome.exitStatus, 0);
    // In a batch file %% stands for one percent sign, and ^ keeps & from starting a second
    // command, so "50% & more" is written as "50%% ^& more".
    EXPECT_EQ(folder.read("out.bat"), "@set frames=4294967295\n"
                                      "@set offset=-5000000000\n"
                                      "@set res=200\n"
                                      "@set v=50%% ^& more\n");
}

TEST_F(CuerScript, ExistingScriptIsReplaced) {
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", R"({"res":200})"}}}));
    // The old text is longer than the new, 38 bytes against 13, so writing over it without
    // truncating would leave a visible rest.
    folder.write("out.bat", "@set old=1\n@set older=2\n@set oldest=3\n");
    cuer({"-i", host.address(), "-c", "{}", "-s", path("out.bat")});
    EXPECT_EQ(folder.read("out.bat"), "@set res=200\n");
}

TEST_F(CuerScript, ScriptThatCannotBeCreatedStillPrintsTheAnswer) {
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", R"({"res":200})"}}}));
    // The path as given, and as the one log line shows it.
    const std::vector<std::pair<std::string, std::string>> scripts = {
        {path("missing/out.bat"), path("missing/out.bat")},
        {path("missing\nline/out.bat"), path("missing\\nline/out.bat")},
    };
    // The parent folders are never made, so creating the file fails. A line break in the path is
    // logged as a backslash and an n, which keeps the entry on one line.
    for (const auto& [script, shown] : scripts) {
        const auto outcome = cuer({"-i", host.address(), "-c", "{}", "-s", script});

        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_EQ(output(outcome), kStartLine + requestLine("/CuerAutomation", "POST") +
                                       "[cuer] [error] Failed to write to script file " + shown +
                                       ".\n" + "{\"res\":200}\n");
    }
}

// A script cut short (a full disk) would hand the batch job missing
// variables: the run fails, although the answer is still printed.
TEST_F(CuerScript, ScriptThatCannotBeWrittenWholeFailsTheRun) {
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", R"({"res":200})"}}}));
    // On Linux /dev/full can be opened but refuses writes for lack of space, so the failure comes
    // only after the script was opened.
    const auto outcome = cuer({"-i", host.address(), "-c", "{}", "-s", "/dev/full"});

    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(output(outcome), kStartLine + requestLine("/CuerAutomation", "POST") +
                                   "[cuer] [error] Failed to write to script file /dev/full.\n" +
                                   "{\"res\":200}\n");
}

// The res member decides here: 500 ends the run with status 2, and the earlier script must
// survive, so the file may not be opened for writing before res is checked.
TEST_F(CuerScript, RefusedAnswerLeavesTheScriptAlone) {
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", R"({"res":500})"}}}));
    folder.write("out.bat", "@set res=200\n");
    const auto outcome = cuer({"-i", host.address(), "-c", "{}", "-s", path("out.bat")});

    EXPECT_EQ(outcome.exitStatus, 2);
    EXPECT_EQ(folder.read("out.bat"), "@set res=200\n");
}

} // namespace
