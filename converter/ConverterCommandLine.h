#pragma once

#include "ConverterOptions.h"

#include <optional>

// The argument parser of sevrin. Help and version end the process inside
// parse, as the parser does.
class ConverterCommandLine {
  public:
    // The options, or nothing after logging the parser's report.
    static std::optional<ConverterOptions> parse(int argc, char** argv);
    // Prefix characters of option names on this platform.
    static const char* prefixCharacters();
};
