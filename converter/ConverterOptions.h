#pragma once

#include <optional>
#include <string>
#include <vector>

// The sevrin command line as given, before it is checked against the source.
struct ConverterOptions {
    std::string input;
    std::optional<std::string> output;
    std::optional<std::string> compression;
    std::vector<std::string> ranges;
    std::optional<std::string> version;
    bool noSparse = false;
    std::optional<int> level;
    bool json = false;
};
