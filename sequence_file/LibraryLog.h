#pragma once

#include <spdlog/common.h>

// The sequence-file library reports through printf-style templates, one log
// line each, on the default logger.
void logPrintf(spdlog::level::level_enum level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#define LOG_DEBUG(...) logPrintf(spdlog::level::debug, __VA_ARGS__)
#define LOG_INFO(...) logPrintf(spdlog::level::info, __VA_ARGS__)
#define LOG_ERROR(...) logPrintf(spdlog::level::err, __VA_ARGS__)
