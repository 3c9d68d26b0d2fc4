#include "automation_client/ProcessStarter.h"

#include "TempDir.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ProcessStarter, ProgramThatCannotBeExecutedGivesNoProcess) {
    TempDir folder;
    EXPECT_EQ(ProcessStarter::start(folder / "missing", {"-a"}), 0);
    folder.write("Tessaly", "#!/bin/sh\nexit 0\n"); // no execute permission
    EXPECT_EQ(ProcessStarter::start(folder / "Tessaly", {"-a"}), 0);
    // Its path names the program: no search for a bare name.
    EXPECT_EQ(ProcessStarter::start("sh", {"-c", "exit 0"}), 0);
}

TEST(ProcessStarter, ProgramIsFoundThroughThePathAndGetsItsArguments) {
    const auto shell = ProcessStarter::find("sh");
    ASSERT_TRUE(shell);
    EXPECT_TRUE(shell->is_absolute());
    const long pid = ProcessStarter::start(*shell, {"-c", "exit 7"});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(static_cast<pid_t>(pid), &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ProcessStarter, EndedProcessGivesItsExitStatus) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"exit 0", 0}, {"exit 3", 3}, {"kill -9 $$", 137}};
    for (const auto& [script, status] : cases) {
        const long pid = ProcessStarter::start("/bin/sh", {"-c", script});
        ASSERT_GT(pid, 0);
        std::optional<int> ended;
        for (int n = 0; n < 500 && !ended; ++n) {
            ended = ProcessStarter::exitStatus(pid);
            usleep(10000);
        }
        EXPECT_EQ(ended, status) << script;
    }
    const long sleeper = ProcessStarter::start("/bin/sleep", {"30"});
    EXPECT_EQ(ProcessStarter::exitStatus(sleeper), std::nullopt);
    kill(static_cast<pid_t>(sleeper), SIGKILL);
    waitpid(static_cast<pid_t>(sleeper), nullptr, 0);
}

} // namespace
