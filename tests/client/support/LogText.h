#pragma once

#include <string>

// Output of cuer with the colour codes removed and the time stamps cut from
// the log lines, so that "[cuer] [info] Start" can be compared as it is.
class LogText {
  public:
    static std::string normalised(const std::string& output);
};
