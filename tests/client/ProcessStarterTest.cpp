/*
 * These tests start real child processes and check that a start gives a process id, or 0 when the
 * program cannot be executed. The exit status is then read either with waitpid or by polling
 * exitStatus, which gives no value while the process runs.
 */
#include "automation_client/ProcessStarter.h"

#include "TempDir.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A failed exec has to be known before start returns, both for an unknown name and for a file
// without execute permission.
TEST(ProcessStarter, ProgramThatCannotBeExecutedGivesNoProcess) {
    EXPECT_EQ(ProcessStarter::start("cuer-test-no-such-program", {"-a"}), 0);
    TempDir folder;
    folder.write("Tessaly", "#!/bin/sh\nexit 0\n"); // no execute permission
    EXPECT_EQ(ProcessStarter::start(folder.path("Tessaly"), {"-a"}), 0);
}

TEST(ProcessStarter, ProgramIsFoundThroughThePathAndGetsItsArguments) {
    const long pid = ProcessStarter::start("sh", {"-c", "exit 7"});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(static_cast<pid_t>(pid), &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ProcessStarter, EndedProcessGivesItsExitStatus) {
    // A process ended by a signal reports 128 plus the signal number, as shells do: 128 + 9 = 137.
    const std::vector<std::pair<std::string, int>> cases = {
        {"exit 0", 0}, {"exit 3", 3}, {"kill -9 $$", 137}};
    for (const auto& [script, status] : cases) {
        const long pid = ProcessStarter::start("sh", {"-c", script});
        ASSERT_GT(pid, 0);
        std::optional<int> ended;
        // exitStatus does not wait, so it is polled for up to about 5 seconds, 500 times 10 ms.
        for (int n = 0; n < 500 && !ended; ++n) {
            ended = ProcessStarter::exitStatus(pid);
            usleep(10000);
        }
        EXPECT_EQ(ended, status) << script;
    }
    const long sleeper = ProcessStarter::start("sleep", {"30"});
    EXPECT_EQ(ProcessStarter::exitStatus(sleeper), std::nullopt);
    kill(static_cast<pid_t>(sleeper), SIGKILL);
    // Collects the killed child so that no zombie stays behind.
    waitpid(static_cast<pid_t>(sleeper), nullptr, 0);
}

} // namespace
