#pragma once

#include <string>

class FSEQFile;

// The one-line JSON description of a sequence file's header.
class HeaderReport {
  public:
    static std::string line(const FSEQFile& file);
    // The text as the inside of a JSON string: quotes, backslashes and
    // control characters escaped, each byte that is not part of valid UTF-8
    // written as the character of its value (a Latin-1 reading), everything
    // else unchanged.
    static std::string escape(const std::string& text);
};
