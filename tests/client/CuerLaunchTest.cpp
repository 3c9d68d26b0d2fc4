#include "CuerTest.h"

#include <filesystem>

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

} // namespace
