#pragma once

#include <cstddef>
#include <string>
#include <vector>

// What a program run printed, with the time stamps cut from its log lines, so
// that tests can compare whole lines: "[critical] Error opening input file: x".
class LogText {
  public:
    explicit LogText(const std::string& output);

    const std::vector<std::string>& lines() const { return m_lines; }
    // Whether every one of expected appears, in that order (other lines may
    // come in between).
    bool containsInOrder(const std::vector<std::string>& expected) const;
    bool contains(const std::string& line) const;
    // Lines that contain the text anywhere.
    std::vector<std::string> linesWith(const std::string& text) const;
    size_t indexOf(const std::string& line) const;

    // The whole output as one string, also without colour codes, for
    // programs that colour their lines.
    static std::string normalised(const std::string& output);

  private:
    std::vector<std::string> m_lines;
};
