// Hosts that misbehave on the wire: every one ends in a documented status,
// within the time limits, without a crash.
#include "CuerTest.h"
#include "ProcessState.h"

#include <fstream>

using nlohmann::json;

namespace {

using CuerFault = CuerTest;

bool mentionsTransportFailure(const ProgramRun::Outcome& outcome) {
    return outcome.standardOutput.find("Curl request failed: ") != std::string::npos;
}

TEST_F(CuerFault, GarbageInsteadOfAnHttpAnswer) {
    startHost(json::array({{{"raw", "\x01\xc3\xbf\x7fnot http at all\r\n\r\n"}}}));
    for (const std::string command : {"{\"cmd\":\"x\"}", "getVersion"}) {
        const auto outcome = cuer({"-i", host.address(), "-c", command});
        EXPECT_EQ(outcome.exitStatus, 1) << command;
        EXPECT_TRUE(mentionsTransportFailure(outcome)) << outcome.standardOutput;
    }
}

TEST_F(CuerFault, ConnectionClosedInTheMiddleOfTheAnswer) {
    startHost(json::array({{{"body", R"({"res":200,"msg":"a long answer"})"}, {"cut", 9}}}));
    for (const std::string command : {"{\"cmd\":\"x\"}", "getVersion"}) {
        const auto outcome = cuer({"-i", host.address(), "-c", command, "-s", path("out.bat")});
        EXPECT_EQ(outcome.exitStatus, 1) << command;
        EXPECT_TRUE(mentionsTransportFailure(outcome)) << outcome.standardOutput;
        // A refused answer leaves no script behind.
        EXPECT_FALSE(std::ifstream(path("out.bat")).good());
    }
}

TEST_F(CuerFault, AnswerOfFiftyMebibytesArrivesWhole) {
    startHost(
        json::array({{{"path", "/bulk"}, {"body", std::string(1024, 'x')}, {"repeat", 51200}}}));
    const auto outcome = cuer({"-i", host.address(), "-c", "bulk", "-s", path("bulk.txt")});
    EXPECT_EQ(outcome.exitStatus, 0);
    std::ifstream script(path("bulk.txt"), std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<size_t>(script.tellg()), 50u << 20);
    EXPECT_GE(outcome.standardOutput.size(), 50u << 20);
}

// Of a JSON answer only the top level is read, and only that is kept: a large
// answer costs about its own size, not the many times more of a whole tree.
TEST_F(CuerFault, LargeJsonAnswerCostsAboutItsOwnSize) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit leaves the sanitizers no room";
#endif
    // Some 60 MiB: one member holding 30 million numbers.
    startHost(json::array({{{"head", R"({"res":200,"msg":"big","list":[)"},
                            {"body", "0,"},
                            {"repeat", 30000000},
                            {"tail", "0]}"}}}));
    const auto outcome = shell("ulimit -v 524288; exec \"$CUER\" -i " + host.address() +
                               " -c '{\"cmd\":\"x\"}' -s out.bat >/dev/null");
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(folder.read("out.bat"), "@set msg=big\n@set res=200\n");
}

// However little memory there is, the run ends with a status of its own: an
// allocation that fails anywhere on the way is a failure, not a crash.
TEST_F(CuerFault, LargeAnswerInLittleMemoryNeverCrashes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit leaves the sanitizers no room";
#endif
    // Some 30 MB.
    startHost(json::array({{{"head", R"({"res":200,"list":[)"},
                            {"body", "0,"},
                            {"repeat", 15000000},
                            {"tail", "0]}"}}}));
    // From too little to receive the answer upwards, in steps smaller than
    // the answer.
    for (int mebibytes = 64; mebibytes <= 128; mebibytes += 4) {
        const auto outcome =
            shell("ulimit -v " + std::to_string(mebibytes * 1024) + "; exec \"$CUER\" -i " +
                  host.address() + " -c '{\"cmd\":\"x\"}' >/dev/null");
        EXPECT_TRUE(outcome.exitStatus == 0 || outcome.exitStatus == 1)
            << mebibytes << " MiB: " << outcome.exitStatus;
    }
}

TEST_F(CuerFault, EndlessRedirectsEndAfterFifty) {
    startHost(json::array({{{"prefix", "/loop"}, {"countdown", true}, {"body", "never"}}}));
    const auto outcome = cuer({"-i", host.address(), "-c", "loop100000"});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_TRUE(mentionsTransportFailure(outcome)) << outcome.standardOutput;
    EXPECT_EQ(host.requests().size(), 51u);
}

// A batch job runs cuer over and over: every run must succeed and nothing
// may pile up, on either side.
TEST_F(CuerFault, ThousandCommandsInARow) {
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", R"({"res":200,"n":1})"}},
                           {{"path", "/status"}, {"body", "idle"}}}));
    const size_t descriptors = openDescriptors();
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
        const bool json = i % 2 == 0;
        const auto outcome = cuer({"-i", host.address(), "-c", json ? "{\"cmd\":\"n\"}" : "status",
                                   "-s", path("soak.bat")});
        failures += outcome.exitStatus != 0;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(host.requests().size(), 1000u);
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(CuerFault, AnswerAboveSixtyFourMebibytesIsRefused) {
    // 100 MiB that travel as some 100 KiB.
    startHost(
        json::array({{{"body", std::string(1024, 'x')}, {"repeat", 102400}, {"gzip", true}}}));
    for (const std::string command : {"{\"cmd\":\"x\"}", "getVersion"}) {
        const auto outcome = cuer({"-i", host.address(), "-c", command, "-s", path("out.bat")});
        EXPECT_EQ(outcome.exitStatus, 1) << command;
        const std::string log = output(outcome);
        EXPECT_EQ(log.substr(log.rfind("[cuer]")),
                  "[cuer] [error] Tessaly response is larger than 64 MiB.\n");
        EXPECT_FALSE(std::ifstream(path("out.bat")).good());
    }
}

TEST_F(CuerFault, AnswerThatCannotBePrintedEndsWithStatusOne) {
    startHost(json::array({{{"body", R"({"res":200})"}}}));
    for (const std::string command : {"{\"cmd\":\"x\"}", "getVersion"}) {
        const auto outcome =
            shell("exec \"$CUER\" -i " + host.address() + " -c '" + command + "' >/dev/full");
        EXPECT_EQ(outcome.exitStatus, 1) << command;
        // The log shares the failing stream: the reason must reach standard error.
        EXPECT_EQ(outcome.standardError, "cuer: Failed to write the answer to standard output.\n")
            << command;
    }
}

TEST_F(CuerFault, CommandThatCannotBeSentIsSaidSo) {
    // An address with a blank gives a URL that libcurl refuses before any lookup.
    for (const std::string command : {"{\"cmd\":\"x\"}", "getVersion"}) {
        const auto outcome = cuer({"-i", "127.0.0.1 x", "-c", command});
        EXPECT_EQ(outcome.exitStatus, 1) << command;
        const std::string log = output(outcome);
        EXPECT_EQ(log.substr(log.rfind("[cuer]")),
                  "[cuer] [error] Cannot send the command: URL using bad/illegal format or "
                  "missing URL\n");
    }
}

} // namespace
