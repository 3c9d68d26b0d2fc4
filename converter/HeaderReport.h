#pragma once

#include <string>

class FSEQFile;

// The one-line JSON description of a sequence file's header.
class HeaderReport {
  public:
    static std::string line(const FSEQFile& file);
    // The text as the inside of a JSON string: quotes, backslashes and
    // control characters escaped, everything else unchanged.
    static std::string escape(const std::string& text);
};
