/*
 * Prints a LogLine as the level's name, a colon and the quoted text.
 */
#include "LogLine.h"

#include <spdlog/spdlog.h>

std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    auto name = spdlog::level::to_string_view(line.level);
    return out << std::string(name.data(), name.size()) << ": \"" << line.text << '"';
}
