#pragma once

#include <string>

// The converter's log: the default logger, at debug level, in colour on
// standard output, each line with its control characters shown escaped.
class ConverterLogging {
  public:
    static void setUp();
    // The log never lands in the destination: one that is the same file as
    // standard output moves the log to standard error for the run, and one
    // that is standard error as well leaves no log at all.
    static void keepOutOf(const std::string& destination);
};
