#pragma once

#include "ProgramRun.h"
#include "StandInHost.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// Runs the built cuer program against a stand-in host on the test's own
// loopback address, in the test's own folder.
class CuerTest : public ::testing::Test {
  protected:
    static constexpr int kPortA = 49913;
    static constexpr int kPortB = 49914;

    CuerTest();

    void startHost(const nlohmann::json& routes, const std::vector<int>& ports = {kPortA});

    ProgramRun::Outcome cuer(const std::vector<std::string>& arguments,
                             const ProgramRun::Settings& settings = {}) const;
    // Runs the script with /bin/sh in the test folder; "$CUER" names the program.
    ProgramRun::Outcome shell(const std::string& script, ProgramRun::Settings settings = {}) const;

    // cuer's standard output without colours and time stamps.
    static std::string output(const ProgramRun::Outcome& outcome);

    std::string url(const std::string& path, int port = kPortA) const;
    // The transport's log line for a request.
    std::string requestLine(const std::string& path, const std::string& method,
                            int port = kPortA) const;
    std::string path(const std::string& name) const;

    static const std::string kStartLine;

    TempDir folder;
    StandInHost host;
};
