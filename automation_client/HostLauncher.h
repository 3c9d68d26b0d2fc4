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
    // True when the program was started.
    using StartProcess =
        std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;
    using Pause = std::function<void(int seconds)>;

    static constexpr int kProbeTimeoutSeconds = 10;
    static constexpr int kProbeRetries = 61;
    static constexpr int kProbeIntervalSeconds = 1;
    static constexpr int kPauseAfterStartSeconds = 5;

    // Starts real processes and really sleeps.
    HostLauncher();
    HostLauncher(StartProcess startProcess, Pause pause);

    // Nothing to go on with the command; otherwise the final status.
    std::optional<int> startHostIfRequested(const wxString& commandText,
                                            const ClientOptions& options) const;

    // The body of GET /getVersion, the command text as user name; empty when
    // the host does not answer.
    static std::string probeHost(const std::string& probeUrl, const wxString& commandText);

  private:
    int launch(const wxString& commandText, const ClientOptions& options,
               const std::string& probeUrl) const;

    StartProcess m_startProcess;
    Pause m_pause;
};
