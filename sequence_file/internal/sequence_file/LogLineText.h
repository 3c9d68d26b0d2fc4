#pragma once

#include <string>
#include <string_view>

namespace sequence_file::detail {

// Texts from outside (file names above all) go into log messages. A control
// character in one would end the line early, or start what looks like
// another line (a JSON line, say), or steer the terminal; shown escaped,
// every message stays one line of plain text.
class LogLineText {
  public:
    // The text with line feed, carriage return and tab shown as \n, \r and
    // \t, the other control characters (C0, DEL and C1) as \xHH or \u00HH,
    // and every other byte as it is.
    static std::string of(std::string_view text);
};

} // namespace sequence_file::detail
