#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Finds and starts a program without waiting for it. The program gets none
// of the client's descriptors and runs in a group of its own, so that it
// outlives the client and does not hold up whoever reads the client's output.
class ProcessStarter {
  public:
    // The file name of a program called stem on this platform ("Tessaly.exe"
    // on Windows, "Tessaly" elsewhere).
    static std::string programName(const std::string& stem);

    // The full path of the program of that name: on Windows the client's own
    // folder first, then each PATH entry in order; elsewhere each PATH entry
    // in order. Empty entries and the current folder are not looked at,
    // unless the current folder is named on PATH. Nothing when none is found.
    static std::optional<std::filesystem::path> find(const std::string& name);

    // Starts the program at that full path, without any search. The new
    // process id; 0 when the program could not be started, which includes
    // a program that is missing or cannot be executed.
    static long start(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments);

    // The exit status of a started process that has ended (128 + the signal
    // for one that was killed); nothing while it runs. Never waits.
    static std::optional<int> exitStatus(long processId);
};
