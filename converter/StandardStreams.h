#pragma once

#include <string>

// Whether a path names the file that standard output or standard error
// writes to (the same file or pipe, by whatever name: /dev/stdout, a link,
// the redirected file itself). Devices never count: the null device or a
// terminal takes the log and a file alike.
class StandardStreams {
  public:
    static bool outputIs(const std::string& path);
    static bool errorIs(const std::string& path);
};
