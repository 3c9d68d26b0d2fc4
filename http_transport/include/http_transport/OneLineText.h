#pragma once

#include <string>

// Texts from outside (commands, answers, URLs) go into log messages; a line
// break inside one would split the message over several log lines.
class OneLineText {
  public:
    // The text with every carriage return shown as \r and every line feed as \n.
    static std::string of(const std::string& text);
};
