#pragma once

#include <string>
#include <vector>

// Starts a program found through the platform's program search, without
// waiting for it.
class ProcessStarter {
  public:
    // The new process id; 0 when the program could not be started, which
    // includes a program that is missing or cannot be executed.
    static long start(const std::string& program, const std::vector<std::string>& arguments);
};
