#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The Tessaly stand-in (stand_in_host.py) on one loopback address: answers as
// its routes say and records every request it receives.
class StandInHost {
  public:
    struct Request {
        std::string method;
        std::string path;
        int port = 0;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        double time = 0;

        // The value of the header, names compared without case; none if absent.
        std::optional<std::string> header(const std::string& name) const;
    };

    // Files go into the folder; the routes answer nothing until set.
    StandInHost(std::string address, std::filesystem::path folder);
    ~StandInHost();
    StandInHost(const StandInHost&) = delete;
    StandInHost& operator=(const StandInHost&) = delete;

    // routes: a JSON array of routes as stand_in_host.py describes them.
    void setRoutes(const nlohmann::json& routes);
    // Starts the server as our child and waits until it listens.
    bool start(const std::vector<int>& ports = {49913});
    // A shell command that starts the server in the background, for a fake
    // Tessaly; waitUntilReady then finds it.
    std::string shellCommand(const std::vector<int>& ports, double startDelay) const;
    bool waitUntilReady(double seconds);
    std::vector<Request> requests() const;
    // The server's own error output, for failure messages.
    std::string serverLog() const;
    void stop();

    const std::string& address() const;

  private:
    std::vector<std::string> arguments(const std::vector<int>& ports, double startDelay) const;

    std::string m_address;
    std::filesystem::path m_folder;
    pid_t m_pid = 0;
    bool m_isChild = false;
};
