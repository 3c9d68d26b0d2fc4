/*
 * Fixture code that runs the real program as a child process and hands back its captured outcome.
 * A test starts the host with its routes first, then runs the program directly or through a shell
 * script, and compares the normalised output with lines built by the same url helpers the request
 * used.
 */
#include "CuerTest.h"

#include "LogText.h"
#include "TestAddress.h"

#include <fmt/format.h>

const std::string CuerTest::kStartLine = "[cuer] [info] Start\n";

// The host works in the folder's path, so folder must stay declared before host.
CuerTest::CuerTest() : host(testAddress(), folder.path()) {}

void CuerTest::startHost(const nlohmann::json& routes, const std::vector<int>& ports) {
    host.setRoutes(routes);
    // A failed ASSERT leaves just this helper; the calling test carries on.
    ASSERT_TRUE(host.start(ports)) << host.serverLog();
}

ProgramRun::Outcome CuerTest::cuer(const std::vector<std::string>& arguments,
                                   const ProgramRun::Settings& settings) const {
    return ProgramRun::run(CUER_PROGRAM, arguments, settings);
}

ProgramRun::Outcome CuerTest::shell(const std::string& script,
                                    ProgramRun::Settings settings) const {
    // settings is a by-value copy, so the added variable does not reach the caller's object.
    settings.environment.push_back(std::string("CUER=") + CUER_PROGRAM);
    return ProgramRun::run("/bin/sh", {"-c", "cd '" + folder.path().string() + "' && " + script},
                           settings);
}

std::string CuerTest::output(const ProgramRun::Outcome& outcome) {
    return LogText::normalised(outcome.standardOutput);
}

std::string CuerTest::url(const std::string& path, int port) const {
    return fmt::format("http://{}:{}{}", host.address(), port, path);
}

std::string CuerTest::requestLine(const std::string& path, const std::string& method,
                                  int port) const {
    return fmt::format("[curl] [info] Adding Synchronous CURL - URL: {}    Method: {}\n",
                       url(path, port), method);
}

std::string CuerTest::path(const std::string& name) const {
    return folder.path(name);
}
