#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

// A program run in a folder of its own choosing, with standard output and
// standard error going to one file, so that tests can look at exactly what
// it printed and how it ended.
class ChildProcess {
  public:
    struct Result {
        int exitStatus = -1; // -1 when it ended by a signal
        int signal = 0;      // the signal that ended it, else 0
        std::string output;  // standard output and standard error, interleaved
    };

    // Starts argv[0] (looked up through PATH) with argv in folder.
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& folder);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills a child that was not waited for.
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    bool running();
    void sendSignal(int signal);
    Result wait();

    static Result run(const std::vector<std::string>& argv, const std::filesystem::path& folder);

  private:
    pid_t m_pid = -1;
    bool m_waited = false;
    std::filesystem::path m_outputPath;
};
