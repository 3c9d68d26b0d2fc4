#include "automation_client/ProcessStarter.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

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

} // namespace
