#include "CuerTest.h"
#include "LogText.h"

#include <csignal>
#include <filesystem>
#include <map>
#include <string>

using nlohmann::json;

namespace {

const std::string kStartIfNotRunning = R"({"cmd":"startTessaly","ifNotRunning":"true"})";

// Puts a program named Tessaly into bin/ of the test folder: it notes its
// arguments in tessaly-arguments, runs the given shell command and ends.
class CuerLaunch : public CuerTest {
  protected:
    std::string fakeTessaly(const std::string& command) {
        std::filesystem::create_directory(folder / "bin");
        folder.write("bin/Tessaly", "#!/bin/sh\n"
                                    "printf '%s\\n' \"$*\" >'" +
                                        path("tessaly-arguments") + "'\n" + command + "\n");
        std::filesystem::permissions(folder / "bin/Tessaly", std::filesystem::perms::owner_all);
        return path("bin") + ":/usr/bin:/bin";
    }

    // A search path on which no Tessaly can be found.
    std::string emptyPath() {
        std::filesystem::create_directory(folder / "nothing");
        return path("nothing");
    }

    std::string probeFailure(const std::string& failure, int port = kPortA) const {
        return "[curl] [error] Curl request failed: " + failure +
               "    URL: " + url("/getVersion", port) + "\n";
    }
};

TEST_F(CuerLaunch, MissingProgramIsReportedWithoutFurtherProbes) {
    ProgramRun::Settings settings;
    settings.path = emptyPath();
    const auto outcome = cuer({"-i", host.address(), "-c", kStartIfNotRunning}, settings);

    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(output(outcome), kStartLine + requestLine("/getVersion", "GET") +
                                   probeFailure("7 Couldn't connect to server") +
                                   "[cuer] [error] Unable to start Tessaly.\n");
}

// Which Tessaly is started, for a search path read in the test folder: every
// one notes its own name and fails at once, so that a started one is told
// from one that was never found without waiting for probes.
TEST_F(CuerLaunch, HostProgramIsLookedForAlongThePathOnly) {
    const std::string note = "#!/bin/sh\nprintf '%s' \"$0\" >'" + path("started") + "'\nexit 3\n";
    for (const std::string place : {"Tessaly", "bin/Tessaly", "off/Tessaly", "also/Tessaly"}) {
        std::filesystem::create_directories((folder / place).parent_path());
        folder.write(place, note);
        std::filesystem::permissions(folder / place, place == "off/Tessaly"
                                                         ? std::filesystem::perms::owner_read
                                                         : std::filesystem::perms::owner_all);
    }
    const std::string inFolder = (folder.path() / "Tessaly").string();
    const std::string inBin = (folder.path() / "bin/Tessaly").string();
    // The search path, and the program started (empty: none).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nothing", ""},                   // the current folder is not looked at
        {":nothing:", ""},                 // nor is it what an empty entry stands for
        {"::", ""},                        //
        {"", ""},                          //
        {".", inFolder},                   // unless it is named
        {"nothing:bin", inBin},            // a relative entry, started by its full path
        {path("bin") + ":.", inBin},       // the first entry that has it
        {"off:also", path("also/Tessaly")} // one that cannot be executed is passed over
    };
    for (const auto& [searchPath, started] : cases) {
        ProgramRun::Settings settings;
        settings.path = searchPath;
        const auto outcome = shell("exec \"$CUER\" -i " + host.address() +
                                       " -c '{\"cmd\":\"startTessaly\",\"ifNotRunning\":\"\"}'",
                                   settings);
        const std::string log = output(outcome);
        EXPECT_EQ(outcome.exitStatus, 1) << searchPath;
        EXPECT_EQ(log.substr(log.rfind("[cuer]")),
                  started.empty()
                      ? "[cuer] [error] Unable to start Tessaly.\n"
                      : "[cuer] [error] Tessaly exited with status 3 before answering.\n")
            << searchPath;
        EXPECT_EQ(folder.exists("started") ? folder.read("started") : "", started) << searchPath;
        std::filesystem::remove(folder / "started");
    }
}

TEST_F(CuerLaunch, RunningHostGivesTheAlreadyRunningAnswer) {
    startHost(json::array({{{"path", "/getVersion"}, {"body", "2024.1"}}}));
    ProgramRun::Settings settings;
    settings.path = fakeTessaly("");
    const auto outcome =
        cuer({"-i", host.address(), "-c", kStartIfNotRunning, "-s", path("out.bat")}, settings);

    const std::string answer = R"({"res":200,"msg":"Tessaly was already running."})";
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(output(outcome), kStartLine + requestLine("/getVersion", "GET") + answer + "\n");
    EXPECT_EQ(folder.read("out.bat"), answer);
    EXPECT_FALSE(folder.exists("tessaly-arguments"));
    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"),
              "Basic eyJjbWQiOiJzdGFydFRlc3NhbHkiLCJpZk5vdFJ1bm5pbmciOiJ0cnVlIn06");
}

TEST_F(CuerLaunch, StartedHostIsAwaitedAndReported) {
    host.setRoutes(json::array({{{"path", "/getVersion"}, {"body", "2024.1"}}}));
    ProgramRun::Settings settings;
    // The new host takes a moment before it listens, so some probes go unanswered.
    settings.path = fakeTessaly(host.shellCommand({kPortB}, 1.5));
    const auto outcome = cuer(
        {"-B", "-i", host.address(), "-c", kStartIfNotRunning, "-s", path("out.bat")}, settings);
    ASSERT_TRUE(host.waitUntilReady(5)) << host.serverLog();

    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardOutput;
    EXPECT_EQ(folder.read("tessaly-arguments"), "-b\n");
    EXPECT_EQ(folder.read("out.bat"), "@set msg=Tessaly started.\n@set res=200\n");

    // A refused probe first, then refused ones after the start, then the answer.
    const std::string probe = requestLine("/getVersion", "GET", kPortB);
    const std::string refused = probe + probeFailure("7 Couldn't connect to server", kPortB);
    const std::string log = output(outcome);
    ASSERT_EQ(log.find(kStartLine + refused + refused), 0u) << log;
    std::string rest = log.substr(kStartLine.size());
    while (rest.rfind(refused, 0) == 0) {
        rest = rest.substr(refused.size());
    }
    EXPECT_EQ(rest, probe + "{\"res\":200,\"msg\":\"Tessaly started.\"}\n");

    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].port, kPortB);
    EXPECT_EQ(requests[0].header("Authorization"),
              "Basic eyJjbWQiOiJzdGFydFRlc3NhbHkiLCJpZk5vdFJ1bm5pbmciOiJ0cnVlIn06");
    // The pause after a successful start.
    EXPECT_GE(outcome.seconds, 5.0);
}

TEST_F(CuerLaunch, ProbeOfAHostThatNeverAnswersGivesUpAfterTenSeconds) {
    startHost(json::array({{{"path", "/getVersion"}, {"delay", 30}, {"body", "late"}}}));
    ProgramRun::Settings settings;
    settings.path = emptyPath();
    const auto outcome = cuer({"-i", host.address(), "-c", kStartIfNotRunning}, settings);

    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(output(outcome), kStartLine + requestLine("/getVersion", "GET") +
                                   probeFailure("28 Timeout was reached") +
                                   "[cuer] [error] Unable to start Tessaly.\n");
    // The probe's own limit, not the transport's default of 12 seconds.
    EXPECT_GE(outcome.seconds, 9.5);
    EXPECT_LT(outcome.seconds, 11.9);
}

// What the started program holds: its descriptors (as their targets, leaving
// out the listing's own) and its process, group and session ids.
const std::string kReportHoldings =
    "exec '" CLIENT_TEST_PYTHON "' -c '"
    "import json, os\n"
    "fds = {}\n"
    "for fd in os.listdir(\"/proc/self/fd\"):\n"
    "    try:\n"
    "        fds[fd] = os.readlink(\"/proc/self/fd/\" + fd)\n"
    "    except OSError:\n"
    "        pass\n"
    "ids = [os.getpid(), os.getpgid(0), os.getsid(0)]\n"
    "open(\"holdings.json\", \"w\").write(json.dumps({\"fds\": fds, \"ids\": ids}))\n"
    "'";

TEST_F(CuerLaunch, StartedProgramHoldsNothingOfTheClient) {
    host.setRoutes(json::array({{{"path", "/getVersion"}, {"body", "2024.1"}}}));
    ProgramRun::Settings settings;
    settings.path = fakeTessaly("cd '" + path("") + "'\n" + host.shellCommand({kPortA}, 0) + "\n" +
                                kReportHoldings);
    // Descriptor 7 is the client's without close-on-exec, like one a caller
    // leaves open by mistake.
    const auto outcome = shell("exec 7>held; exec \"$CUER\" -i " + host.address() + " -c '" +
                                   kStartIfNotRunning + "'",
                               settings);
    ASSERT_TRUE(host.waitUntilReady(5)) << host.serverLog();
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardOutput;

    const auto holdings = json::parse(folder.read("holdings.json"));
    std::map<std::string, std::string> descriptors;
    for (const auto& [fd, target] : holdings.at("fds").items()) {
        if (target.get<std::string>().rfind("/proc/", 0) != 0) {
            descriptors[fd] = target;
        }
    }
    const std::map<std::string, std::string> expected = {
        {"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}};
    EXPECT_EQ(descriptors, expected) << holdings.dump();
    // A session (and so a process group) of its own: a Ctrl+C in the client's
    // terminal does not reach it.
    const auto ids = holdings.at("ids");
    EXPECT_EQ(ids.at(1), ids.at(0));
    EXPECT_EQ(ids.at(2), ids.at(0));
}

TEST_F(CuerLaunch, CapturedRunEndsWithTheClient) {
    host.setRoutes(json::array({{{"path", "/getVersion"}, {"body", "2024.1"}}}));
    ProgramRun::Settings settings;
    // The started program leaves a process behind that holds whatever it got
    // and notes its end before it lets go of it.
    settings.path =
        fakeTessaly(host.shellCommand({kPortA}, 0) +
                    "\n'" CLIENT_TEST_PYTHON "' -c 'import time\ntime.sleep(60)\n"
                    "open(\"" +
                    path("finished") + "\", \"w\")' &\necho $! >'" + path("sleeper") + "'");
    // Whether that process had ended when the capture ended says whether the
    // capture waited for it.
    const auto outcome =
        shell("out=$(\"$CUER\" -i " + host.address() + " -c '" + kStartIfNotRunning +
                  "'; echo $? >status)\n"
                  "if [ -e finished ]; then echo waited; else echo done; fi >capture\n"
                  "printf '%s' \"$out\" >captured-output",
              settings);
    ASSERT_TRUE(host.waitUntilReady(5)) << host.serverLog();
    if (folder.exists("sleeper")) {
        kill(std::stoi(folder.read("sleeper")), SIGKILL);
    }

    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(folder.read("status"), "0\n");
    const std::string captured = folder.read("captured-output");
    EXPECT_EQ(captured.substr(captured.rfind('\n') + 1), R"({"res":200,"msg":"Tessaly started."})");
    EXPECT_EQ(folder.read("capture"), "done\n");
}

TEST_F(CuerLaunch, ProgramThatFailsAtOnceIsReportedWithoutWaitingOutTheProbes) {
    ProgramRun::Settings settings;
    settings.path = fakeTessaly("echo 'Tessaly: cannot open display' >&2\nexit 3");
    const auto outcome = cuer({"-i", host.address(), "-c", kStartIfNotRunning}, settings);

    EXPECT_EQ(outcome.exitStatus, 1);
    const std::string log = output(outcome);
    EXPECT_EQ(log.substr(log.rfind("[cuer]")),
              "[cuer] [error] Tessaly exited with status 3 before answering.\n");
    // The probes end once the exit is noticed, far from the 62 of a host
    // that never answers.
    EXPECT_LT(LogText(log).linesWith("/getVersion    Method: GET").size(), 62u) << log;
}

} // namespace
