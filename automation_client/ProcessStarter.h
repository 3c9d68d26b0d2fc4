#pragma once

#include <optional>
#include <string>
#include <vector>

// Starts a program found through the platform's program search, without
// waiting for it. The program gets none of the client's descriptors and
// runs in a group of its own, so that it outlives the client and does not
// hold up whoever reads the client's output.
class ProcessStarter {
  public:
    // The new process id; 0 when the program could not be started, which
    // includes a program that is missing or cannot be executed.
    static long start(const std::string& program, const std::vector<std::string>& arguments);

    // The exit status of a started process that has ended (128 + the signal
    // for one that was killed); nothing while it runs. Never waits.
    static std::optional<int> exitStatus(long processId);
};
