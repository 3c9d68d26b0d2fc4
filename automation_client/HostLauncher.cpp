#include "automation_client/HostLauncher.h"

#include "automation_client/ClientOptions.h"
#include "automation_client/ExitStatus.h"
#include "automation_client/ProcessStarter.h"
#include "automation_client/ScriptWriter.h"
#include "automation_client/TextCodec.h"
#include "http_transport/CurlManager.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <wx/utils.h>

namespace {

#ifdef _WIN32
constexpr const char* kHostProgram = "Tessaly.exe";
#else
constexpr const char* kHostProgram = "Tessaly";
#endif

constexpr const char* kAlreadyRunningAnswer = R"({"res":200,"msg":"Tessaly was already running."})";
constexpr const char* kStartedAnswer = R"({"res":200,"msg":"Tessaly started."})";

// For the start command, whether to probe before starting; nothing for every
// other command, texts that are not JSON and members that are no strings
// included.
std::optional<bool> probeFirstForStartCommand(const wxString& commandText) {
    try {
        const auto command = nlohmann::json::parse(TextCodec::toBytes(commandText));
        if (command.at("cmd").get<std::string>() != "startTessaly") {
            return std::nullopt;
        }
        return command.at("ifNotRunning").get<std::string>() == "true";
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace

HostLauncher::HostLauncher()
    : HostLauncher(
          [](const std::string& program, const std::vector<std::string>& arguments) {
              return ProcessStarter::start(program, arguments) != 0;
          },
          [](int seconds) { wxSleep(seconds); }) {}

HostLauncher::HostLauncher(StartProcess startProcess, Pause pause)
    : m_startProcess(std::move(startProcess)), m_pause(std::move(pause)) {}

std::optional<int> HostLauncher::startHostIfRequested(const wxString& commandText,
                                                      const ClientOptions& options) const {
    const auto probeFirst = probeFirstForStartCommand(commandText);
    if (!probeFirst) {
        return std::nullopt;
    }
    const std::string probeUrl = fmt::format(
        "http://{}:{}/getVersion", TextCodec::toBytes(options.hostAddress), options.port());
    if (*probeFirst && !probeHost(probeUrl, commandText).empty()) {
        ScriptWriter::writeScript(options.scriptPath, kAlreadyRunningAnswer, options.verbose,
                                  false);
        return ExitStatus::kSuccess;
    }
    return launch(commandText, options, probeUrl);
}

int HostLauncher::launch(const wxString& commandText, const ClientOptions& options,
                         const std::string& probeUrl) const {
    const std::string startArgument = options.useB ? "-b" : "-a";
    if (!m_startProcess(kHostProgram, {startArgument})) {
        spdlog::error("Unable to start Tessaly.");
        return ExitStatus::kFailure;
    }
    std::string answer = probeHost(probeUrl, commandText);
    for (int retries = 0; answer.empty() && retries < kProbeRetries; ++retries) {
        m_pause(kProbeIntervalSeconds);
        answer = probeHost(probeUrl, commandText);
    }
    if (answer.empty()) {
        spdlog::error("Timeout waiting for Tessaly to start.");
        return ExitStatus::kFailure;
    }
    ScriptWriter::writeScript(options.scriptPath, kStartedAnswer, options.verbose, true);
    // Gives the new host time to finish starting before the caller's next command.
    m_pause(kPauseAfterStartSeconds);
    return ExitStatus::kSuccess;
}

std::string HostLauncher::probeHost(const std::string& probeUrl, const wxString& commandText) {
    return CurlManager::instance().doGet(probeUrl, TextCodec::toBytes(commandText), "",
                                         kProbeTimeoutSeconds, {}, nullptr);
}
