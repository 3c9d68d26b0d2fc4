#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <wx/string.h>

struct ClientOptions;

// Handles the start command {"cmd":"startTessaly",...}: starts Tessaly on the
// local machine (only when it does not answer yet, if asked) and waits until it
// answers. Every other command passes through.
class HostLauncher {
  public:
    // Starts the program of that name (found by ProcessStarter::find); the
    // started process's id, 0 when the program was not found or could not be
    // started.
    using StartProcess =
        std::function<long(const std::string& program, const std::vector<std::string>& arguments)>;
    using Pause = std::function<void(int seconds)>;
    // The exit status of the started process once it has ended; never waits.
    using ProcessEnded = std::function<std::optional<int>(long processId)>;

    static constexpr int kProbeTimeoutSeconds = 10;
    static constexpr int kProbeRetries = 61;
    static constexpr int kProbeIntervalSeconds = 1;
    static constexpr int kPauseAfterStartSeconds = 5;

    // Starts real processes and really sleeps.
    HostLauncher();
    // Without processEnded, the started process is taken to keep running.
    HostLauncher(StartProcess startProcess, Pause pause, ProcessEnded processEnded = {});

    // Nothing to go on with the command; otherwise the final status.
    std::optional<int> startHostIfRequested(const wxString& commandText,
                                            const ClientOptions& options) const;

    // The body of GET /getVersion, the command text as user name; empty when
    // the host does not answer.
    static std::string probeHost(const std::string& probeUrl, const wxString& commandText);

  private:
    int launch(const wxString& commandText, const ClientOptions& options,
               const std::string& probeUrl) const;
    // The answer of the first probe that got one; empty after the last probe,
    // or as soon as the started process has failed.
    std::string awaitHost(const wxString& commandText, const std::string& probeUrl,
                          long processId) const;
    // The exit status of the started process if it has ended with a failure.
    std::optional<int> failedExit(long processId) const;

    StartProcess m_startProcess;
    Pause m_pause;
    ProcessEnded m_processEnded;
    mutable std::optional<int> m_exitStatus;
};
