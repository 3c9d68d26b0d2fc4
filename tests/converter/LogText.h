#pragma once

#include <string>
#include <vector>

// The log lines a run of sevrin printed, without their time stamps, so that
// tests can compare whole lines: "[critical] Error opening input file: x".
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

  private:
    std::vector<std::string> m_lines;
};
