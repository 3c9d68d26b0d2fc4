#include "CuerTest.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

using nlohmann::json;

namespace {

mode_t modeOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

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

// A name near the 255-byte limit leaves no room for the temporary name's
// additions: that name is cut short, the script is still written whole.
TEST_F(CuerScript, LongScriptNameIsWritten) {
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", R"({"res":200})"}}}));
    const std::string name = std::string(251, 's') + ".bat";
    for (int run = 0; run < 2; ++run) { // a new script, then one replaced
        const auto outcome = cuer({"-i", host.address(), "-c", "{}", "-s", path(name)});
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardOutput;
        EXPECT_EQ(folder.read(name), "@set res=200\n");
    }
    for (const auto& entry : folder.entries()) {
        EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
    }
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
    const auto outcome = cuer({"-i", host.address(), "-c", "{}", "-s", "/dev/full"});

    // A device is written after the answer has been printed.
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(output(outcome), kStartLine + requestLine("/CuerAutomation", "POST") +
                                   "{\"res\":200}\n" +
                                   "[cuer] [error] Failed to write to script file /dev/full.\n");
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

// Twenty runs write one script at once while it is read over and over: every
// read finds one run's whole file (or the old one), never a mix or a part.
TEST_F(CuerScript, ConcurrentWritersLeaveOneWholeScript) {
    constexpr int kWriters = 20;
    constexpr std::size_t kSize = 100000;
    json routes = json::array();
    std::vector<std::string> answers;
    for (int n = 0; n < kWriters; ++n) {
        answers.push_back(std::string(kSize, static_cast<char>('A' + n)));
        routes.push_back({{"path", fmt::format("/w{}", n)}, {"body", answers.back()}});
    }
    startHost(routes);
    const std::string old(kSize, 'z');
    const std::string script = fmt::format(
        "cd s && for n in $(seq 0 {}); do \"$CUER\" -i {} -c w$n -s shared.bat >/dev/null & "
        "done; for r in $(seq 1 40); do cat shared.bat > read$r; done; wait",
        kWriters - 1, host.address());
    std::filesystem::create_directory(folder / "s");
    for (int round = 0; round < 3; ++round) {
        folder.write("s/shared.bat", old);
        ASSERT_EQ(shell(script).exitStatus, 0);
        for (const auto& name : folder.entries("s")) {
            if (name.rfind("read", 0) != 0 && name != "shared.bat") {
                ADD_FAILURE() << "left behind: " << name;
                continue;
            }
            const std::string text = folder.read("s/" + name);
            const bool whole =
                text == old || std::find(answers.begin(), answers.end(), text) != answers.end();
            EXPECT_TRUE(whole) << name << ": " << text.size() << " bytes, round " << round;
        }
    }
}

// A pipe without a reader would block before anything is printed: it is
// written after the answer.
TEST_F(CuerScript, PipeIsWrittenAfterTheAnswerIsPrinted) {
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", R"({"res":200,"msg":"a&b"})"}}}));
    const auto outcome = shell("mkfifo script.pipe && { \"$CUER\" -i " + host.address() +
                               " -c '{}' -s script.pipe > out.txt & } && "
                               "for i in $(seq 200); do grep -q msg out.txt && break; "
                               "sleep 0.05; done; cp out.txt printed.txt; cat script.pipe; wait");
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_NE(folder.read("printed.txt").find(R"({"res":200,"msg":"a&b"})"), std::string::npos);
    EXPECT_EQ(outcome.standardOutput, "@set msg=a^&b\n@set res=200\n");
}

// What a replaced file had stays: its permission bits, its other names, and
// a link stays a link to the file that now holds the script.
TEST_F(CuerScript, ReplacedScriptKeepsModeLinksAndNames) {
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", R"({"res":200})"}}}));
    std::filesystem::create_directory(folder / "s");
    const std::string kept = folder.write("s/kept.bat", "@set old=1\n");
    ::chmod(kept.c_str(), 0640);
    const std::string linked = folder.write("s/linked.bat", "@set old=1\n");
    ASSERT_EQ(::link(linked.c_str(), path("s/other-name.bat").c_str()), 0);
    ASSERT_EQ(::symlink("kept.bat", path("s/link.bat").c_str()), 0);
    ASSERT_EQ(::symlink("new.bat", path("s/dangling.bat").c_str()), 0);
    for (const char* name : {"kept.bat", "linked.bat", "link.bat", "dangling.bat"}) {
        const auto outcome =
            cuer({"-i", host.address(), "-c", "{}", "-s", path(std::string("s/") + name)});
        EXPECT_EQ(outcome.exitStatus, 0) << name;
    }
    EXPECT_EQ(modeOf(kept), 0640u);
    for (const char* name : {"kept.bat", "other-name.bat", "new.bat"}) {
        EXPECT_EQ(folder.read(std::string("s/") + name), "@set res=200\n") << name;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "s/link.bat"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "s/dangling.bat"));
    EXPECT_EQ(folder.entries("s"),
              (std::vector<std::string>{"dangling.bat", "kept.bat", "link.bat", "linked.bat",
                                        "new.bat", "other-name.bat"}));
}

TEST_F(CuerScript, RefusedScriptLeavesTheOldFileAndNothingElse) {
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", R"({"res":200})"}}}));
    std::filesystem::create_directory(folder / "folder");
    const std::string readOnly = folder.write("read-only.bat", "@set old=1\n");
    ::chmod(readOnly.c_str(), 0444);
    std::vector<std::string> refused = {path("folder"), path("missing/out.bat")};
    // Root may write any file.
    if (::geteuid() != 0) {
        refused.push_back(readOnly);
    }
    for (const auto& script : refused) {
        const auto outcome = cuer({"-i", host.address(), "-c", "{}", "-s", script});
        EXPECT_EQ(outcome.exitStatus, 0) << script;
        EXPECT_EQ(output(outcome), kStartLine + requestLine("/CuerAutomation", "POST") +
                                       "[cuer] [error] Failed to write to script file " + script +
                                       ".\n{\"res\":200}\n");
    }
    EXPECT_EQ(folder.read("read-only.bat"), "@set old=1\n");
    EXPECT_TRUE(folder.entries("folder").empty());
}

// A file we may write in a folder that takes no new file is written in place.
TEST_F(CuerScript, ScriptInAFolderThatTakesNoNewFileIsWrittenInPlace) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may create files in any folder";
    }
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", R"({"res":200})"}}}));
    std::filesystem::create_directory(folder / "closed");
    const std::string script = folder.write("closed/out.bat", "@set old=1\n");
    ::chmod((folder / "closed").c_str(), 0555);
    const auto outcome = cuer({"-i", host.address(), "-c", "{}", "-s", script});
    ::chmod((folder / "closed").c_str(), 0755);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(folder.read("closed/out.bat"), "@set res=200\n");
}

// The Latin-1 reading of bytes that are not UTF-8 is for texts: a path
// reaches the file system as the bytes given.
TEST_F(CuerScript, PathsKeepTheirBytes) {
    startHost(json::array({{{"prefix", "/"}, {"body", R"({"res":200})"}}}));
    const std::string templateName = "lat\xe9.json";
    folder.write(templateName, R"({"cmd":"x"})");
    const auto outcome =
        cuer({"-v", "-i", host.address(), "-t", path(templateName), "-s", path("lat\xe9.bat")});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardOutput;
    EXPECT_EQ(folder.read("lat\xe9.bat"), "@set res=200\n");
    EXPECT_FALSE(folder.exists("lat\u00e9.bat"));
    EXPECT_EQ(host.requests().back().body, R"({"cmd":"x"})");
    // The log shows them as texts are shown.
    EXPECT_NE(output(outcome).find("Template file: " + path("lat\u00e9.json") + "."),
              std::string::npos);
}

} // namespace
