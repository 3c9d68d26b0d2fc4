#include "LibraryLog.h"

#include "sequence_file/LogLineText.h"

#include <cstdarg>
#include <cstdio>
#include <spdlog/spdlog.h>
#include <string>

namespace sequence_file::detail {

void logPrintf(spdlog::level::level_enum level, const char* format, ...) {
    auto logger = spdlog::default_logger_raw();
    if (!logger->should_log(level)) {
        return;
    }
    char small[512];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string text;
    if (n < 0) {
        text = format;
    } else if (static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, copy);
        text.resize(static_cast<size_t>(n));
    }
    va_end(copy);
    // A template's trailing line break is not part of the line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // Names in the text (a file's, above all) may hold control characters.
    logger->log(level, "{}", LogLineText::of(text));
}

} // namespace sequence_file::detail
