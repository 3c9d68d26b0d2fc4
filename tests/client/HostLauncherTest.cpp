#include "automation_client/HostLauncher.h"

#include "ClientLogCapture.h"
#include "StandInHost.h"
#include "TempDir.h"
#include "TestAddress.h"
#include "automation_client/ClientOptions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// Both values of ifNotRunning are strings, not JSON booleans. "true" asks for a probe before the
// start; "false" starts at once.
const std::string kStartIfNotRunning = R"({"cmd":"startTessaly","ifNotRunning":"true"})";
const std::string kStartAlways = R"({"cmd":"startTessaly","ifNotRunning":"false"})";

// Drives the launcher with a recorded process start and pauses that do not wait.
class HostLauncherTest : public ::testing::Test {
  protected:
    HostLauncherTest() {
        options.hostAddress = host.address();
        // The launcher writes its result here; a missing file shows that it wrote none.
        options.scriptPath = folder.path("out.bat");
    }

    void startHost(const json& routes, int port = ClientOptions::kPortA) {
        host.setRoutes(routes);
        ASSERT_TRUE(host.start({port})) << host.serverLog();
    }

    std::optional<int> run(const std::string& command) const {
        return launcher.startHostIfRequested(wxString::FromUTF8(command), options);
    }

    std::string probeLine(int port = ClientOptions::kPortA) const {
        return fmt::format("[curl] [info] Adding Synchronous CURL - URL: "
                           "http://{}:{}/getVersion    Method: GET\n",
                           host.address(), port);
    }

    struct Start {
        std::string program;
        std::vector<std::string> arguments;
        // Number of probes the host had received when the process start was called.
        std::size_t requestsBefore;
    };

    TempDir folder;
    StandInHost host{testAddress(), folder.path()};
    ClientLogCapture logs;
    ClientOptions options;
    bool startSucceeds = true;
    std::vector<Start> starts;
    std::vector<int> pauses;
    // The functions refer to members of this fixture through this and are called only while a test
    // runs. The bool result converts to the process id the launcher expects: true becomes 1 and
    // false becomes 0, which means that nothing was started.
    HostLauncher launcher{
        [this](const std::string& program, const std::vector<std::string>& arguments) {
            starts.push_back({program, arguments, host.requests().size()});
            return startSucceeds;
        },
        [this](int seconds) { pauses.push_back(seconds); }};
};

TEST_F(HostLauncherTest, OtherCommandsPassThroughUntouched) {
    // Each entry misses by one detail: the case of the command, an absent ifNotRunning, a boolean
    // instead of a string, a numeric cmd, another command, an array, a missing closing brace, and
    // plain text. Broken JSON is passed over silently too, as the empty log shows.
    const std::vector<std::string> commands = {
        R"({"cmd":"StartTessaly","ifNotRunning":"true"})", R"({"cmd":"startTessaly"})",
        R"({"cmd":"startTessaly","ifNotRunning":true})",   R"({"cmd":5,"ifNotRunning":"true"})",
        R"({"cmd":"playSequence","ifNotRunning":"true"})", R"(["startTessaly"])",
        R"({"cmd":"startTessaly","ifNotRunning":"true")",  "startTessaly",
    };
    for (const auto& command : commands) {
        EXPECT_EQ(run(command), std::nullopt) << command;
    }
    EXPECT_TRUE(starts.empty());
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(logs.text(), "");
    EXPECT_FALSE(folder.exists("out.bat"));
}

TEST_F(HostLauncherTest, RunningHostIsReportedWithoutStartingAnother) {
    startHost(json::array({{{"path", "/getVersion"}, {"body", "2024.1"}}}));
    EXPECT_EQ(run(kStartIfNotRunning), 0);

    EXPECT_TRUE(starts.empty());
    EXPECT_TRUE(pauses.empty());
    // An already running host is reported as JSON, whereas a fresh start below writes set lines.
    EXPECT_EQ(folder.read("out.bat"), R"({"res":200,"msg":"Tessaly was already running."})");
    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/getVersion");
    // The whole command text is the user name, the password is empty.
    EXPECT_EQ(requests[0].header("Authorization"),
              "Basic eyJjbWQiOiJzdGFydFRlc3NhbHkiLCJpZk5vdFJ1bm5pbmciOiJ0cnVlIn06");
    EXPECT_EQ(logs.text(), probeLine());
}

// The host already answers, yet the process is started because no probe comes first:
// requestsBefore is 0. The single probe afterwards succeeds at once, so the only pause is the 5
// seconds that follow a first answer. useB selects both the "-b" argument and the B port.
TEST_F(HostLauncherTest, StartWithoutProbeFirstStartsEvenWhenHostAnswers) {
    options.useB = true;
    startHost(json::array({{{"path", "/getVersion"}, {"body", "2024.1"}}}), ClientOptions::kPortB);
    EXPECT_EQ(run(kStartAlways), 0);

    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].program, "Tessaly");
    EXPECT_EQ(starts[0].arguments, std::vector<std::string>{"-b"});
    EXPECT_EQ(starts[0].requestsBefore, 0u);
    EXPECT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(pauses, std::vector<int>{5});
    EXPECT_EQ(folder.read("out.bat"), "@set msg=Tessaly started.\n@set res=200\n");
    EXPECT_EQ(logs.text(), probeLine(ClientOptions::kPortB));
}

// The first empty answer belongs to the probe before the start. The next two each lead to a pause
// of 1 second, and the fourth probe succeeds and is followed by the 5 second pause, which gives
// the pauses 1, 1, 5.
TEST_F(HostLauncherTest, ProbesOnceASecondUntilTheNewHostAnswers) {
    // An empty body counts as no answer.
    startHost(json::array({{{"path", "/getVersion"}, {"body", ""}, {"times", 3}},
                           {{"path", "/getVersion"}, {"body", "2024.1"}}}));
    EXPECT_EQ(run(kStartIfNotRunning), 0);

    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].arguments, std::vector<std::string>{"-a"});
    EXPECT_EQ(starts[0].requestsBefore, 1u);
    EXPECT_EQ(host.requests().size(), 4u);
    EXPECT_EQ(pauses, (std::vector<int>{1, 1, 5}));
}

TEST_F(HostLauncherTest, HostThatNeverAnswersTimesOutAfterSixtyTwoProbes) {
    startHost(json::array({{{"path", "/getVersion"}, {"body", ""}}}));
    EXPECT_EQ(run(kStartIfNotRunning), 1);

    EXPECT_EQ(starts.size(), 1u);
    // The probe before the start, then 62.
    EXPECT_EQ(host.requests().size(), 63u);
    // One pause lies between two probes and none follows the last, so 62 probes need 61 pauses.
    EXPECT_EQ(pauses, std::vector<int>(61, 1));
    EXPECT_FALSE(folder.exists("out.bat"));
    const std::string log = logs.text();
    // The probes log on "curl", so the last "[cuer]" marks the final message of the launcher.
    // Without such a line substr would throw and the test would fail as well.
    EXPECT_EQ(log.substr(log.rfind("[cuer]")),
              "[cuer] [error] Timeout waiting for Tessaly to start.\n");
}

// No host is started: a probe would fail and add curl lines, so the exact log comparison also
// proves that none was sent.
TEST_F(HostLauncherTest, FailedStartEndsWithoutProbing) {
    startSucceeds = false;
    EXPECT_EQ(run(kStartAlways), 1);

    EXPECT_EQ(starts.size(), 1u);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(logs.text(), "[cuer] [error] Unable to start Tessaly.\n");
    EXPECT_FALSE(folder.exists("out.bat"));
}

// The exit status is queried after an unanswered probe and before the pause. A non-zero status
// ends the wait; no status or 0 lets it go on.
TEST_F(HostLauncherTest, StartedProgramThatFailsEndsTheWaitAtOnce) {
    struct Case {
        // The exit status the program reports at its n-th query; none while it runs.
        std::vector<std::optional<int>> ended;
        int status;
        std::string lastLine;
        std::size_t probes;
    };
    const std::string timeout = "[cuer] [error] Timeout waiting for Tessaly to start.\n";
    // With {3} the first query ends the wait after one probe and no pause. With 137 as the third
    // answer there are three probes and two pauses.
    const std::vector<Case> cases = {
        {{3}, 1, "[cuer] [error] Tessaly exited with status 3 before answering.\n", 1},
        {{std::nullopt, std::nullopt, 137},
         1,
         "[cuer] [error] Tessaly exited with status 137 before answering.\n",
         3},
        // A launcher that hands over and ends with success: the probes go on.
        {{0}, 1, timeout, 62},
    };
    startHost(json::array({{{"path", "/getVersion"}, {"body", ""}}}));
    for (const auto& [ended, status, lastLine, probes] : cases) {
        std::size_t queries = 0;
        std::vector<int> waited;
        // This launcher also gets a status query, and its start returns a recognisable process id
        // that has to reach that query unchanged.
        const HostLauncher failing(
            [](const std::string&, const std::vector<std::string>&) { return 4242L; },
            [&waited](int seconds) { waited.push_back(seconds); },
            [&, ended = ended](long processId) -> std::optional<int> {
                // ended is a structured binding, which C++17 lambdas cannot capture by name, hence
                // the copy under the same name.
                EXPECT_EQ(processId, 4242);
                // Past the end of the list the last answer repeats, so {0} reports 0 at every
                // query.
                const auto answer = ended[std::min(queries, ended.size() - 1)];
                ++queries;
                return answer;
            });
        // The host serves all cases and its request list keeps growing, so only the difference
        // belongs to this one.
        const std::size_t before = host.requests().size();
        logs.clear();
        EXPECT_EQ(failing.startHostIfRequested(wxString::FromUTF8(kStartAlways), options), status);
        EXPECT_EQ(host.requests().size() - before, probes);
        EXPECT_EQ(waited.size(), probes - 1);
        const std::string log = logs.text();
        EXPECT_EQ(log.substr(log.rfind("[cuer]")), lastLine);
    }
}

} // namespace
