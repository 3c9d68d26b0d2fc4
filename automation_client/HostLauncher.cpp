#include "HostLauncher.h"

#include "ClientOptions.h"
#include "ExitStatus.h"
#include "ProcessStarter.h"
#include "ScriptWriter.h"
#include "ShallowJson.h"
#include "TextCodec.h"
#include "http_transport/CurlManager.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <wx/utils.h>

namespace {

constexpr const char* kAlreadyRunningAnswer = R"({"res":200,"msg":"Tessaly was already running."})";
constexpr const char* kStartedAnswer = R"({"res":200,"msg":"Tessaly started."})";

// For the start command, whether to probe before starting; nothing for every
// other command, texts that are not JSON and members that are no strings
// included.
std::optional<bool> probeFirstForStartCommand(const wxString& commandText) {
    try {
        const auto command =
            ShallowJson::parseMembers(TextCodec::toBytes(commandText), {"cmd", "ifNotRunning"})
                .value;
        // at() throws for a missing member and get() for one that is no string, both caught below,
        // so {"cmd":"startTessaly"} without "ifNotRunning" also gives nothing.
        if (command.at("cmd").get<std::string>() != "startTessaly") {
            return std::nullopt;
        }
        // Only the exact string "true" asks for the probe; "false" or any other string starts the
        // host straight away.
        return command.at("ifNotRunning").get<std::string>() == "true";
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace

HostLauncher::HostLauncher()
    : HostLauncher(
          [](const std::string& program, const std::vector<std::string>& arguments) -> long {
              const auto found = ProcessStarter::find(program);
              return found ? ProcessStarter::start(*found, arguments) : 0;
          },
          [](int seconds) { wxSleep(seconds); }, &ProcessStarter::exitStatus) {}

HostLauncher::HostLauncher(StartProcess startProcess, Pause pause, ProcessEnded processEnded)
    : m_startProcess(std::move(startProcess)), m_pause(std::move(pause)),
      m_processEnded(std::move(processEnded)) {}

std::optional<int> HostLauncher::startHostIfRequested(const wxString& commandText,
                                                      const ClientOptions& options) const {
    const auto probeFirst = probeFirstForStartCommand(commandText);
    if (!probeFirst) {
        return std::nullopt;
    }
    const std::string probeUrl =
        ClientOptions::urlBase(options.hostAddress, options.useB) + "getVersion";
    if (*probeFirst && !probeHost(probeUrl, commandText).empty()) {
        return ScriptWriter::writeScript(options.scriptPath, kAlreadyRunningAnswer, options.verbose,
                                         false)
                   ? ExitStatus::kSuccess
                   : ExitStatus::kFailure;
    }
    return launch(commandText, options, probeUrl);
}

int HostLauncher::launch(const wxString& commandText, const ClientOptions& options,
                         const std::string& probeUrl) const {
    const std::string startArgument = options.useB ? "-b" : "-a";
    const long processId = m_startProcess(ProcessStarter::programName("Tessaly"), {startArgument});
    if (processId == 0) {
        spdlog::error("Unable to start Tessaly.");
        return ExitStatus::kFailure;
    }
    if (awaitHost(commandText, probeUrl, processId).empty()) {
        if (const auto status = failedExit(processId)) {
            spdlog::error("Tessaly exited with status {} before answering.", *status);
            return ExitStatus::kFailure;
        }
        spdlog::error("Timeout waiting for Tessaly to start.");
        return ExitStatus::kFailure;
    }
    const bool printed =
        ScriptWriter::writeScript(options.scriptPath, kStartedAnswer, options.verbose, true);
    // Gives the new host time to finish starting before the caller's next command.
    m_pause(kPauseAfterStartSeconds);
    return printed ? ExitStatus::kSuccess : ExitStatus::kFailure;
}

std::string HostLauncher::awaitHost(const wxString& commandText, const std::string& probeUrl,
                                    long processId) const {
    std::string answer = probeHost(probeUrl, commandText);
    // The first probe is outside the loop, so a silent host gets at most 1 + 61 = 62 probes, with
    // 61 pauses of one second between them.
    for (int retries = 0; answer.empty() && retries < kProbeRetries; ++retries) {
        // Checked before the pause, so that a program that has already failed ends the wait at
        // once.
        if (failedExit(processId)) {
            break;
        }
        m_pause(kProbeIntervalSeconds);
        answer = probeHost(probeUrl, commandText);
    }
    return answer;
}

std::optional<int> HostLauncher::failedExit(long processId) const {
    // Calling an empty std::function would throw, so without one no failure is ever reported.
    if (!m_processEnded) {
        return std::nullopt;
    }
    // Once reaped, the process cannot be asked again; its status is kept.
    if (!m_exitStatus) {
        m_exitStatus = m_processEnded(processId);
    }
    // A program that ends with success may have handed over to the host it
    // started (a launcher script); the probes go on for that one.
    if (m_exitStatus && *m_exitStatus != 0) {
        return m_exitStatus;
    }
    return std::nullopt;
}

std::string HostLauncher::probeHost(const std::string& probeUrl, const wxString& commandText) {
    return CurlManager::instance().doGet(probeUrl, TextCodec::toBytes(commandText), "",
                                         kProbeTimeoutSeconds, {}, nullptr);
}
