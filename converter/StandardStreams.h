#pragma once

#include <string>

// Whether a path names the file that standard output or standard error
// writes to (the same file, device or pipe, by whatever name: /dev/stdout, a
// link, the redirected file itself).
class StandardStreams {
  public:
    static bool outputIs(const std::string& path);
    static bool errorIs(const std::string& path);
};
