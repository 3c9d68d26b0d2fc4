#pragma once

#include <ostream>
#include <spdlog/common.h>
#include <string>

// One logged message with its level, as a test compares it.
struct LogLine {
    spdlog::level::level_enum level;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LogLine& line);
