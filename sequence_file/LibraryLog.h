#pragma once

#include <spdlog/common.h>

namespace sequence_file::detail {

// Lets GCC and Clang check the templates against their arguments; other
// compilers (MSVC) have no such attribute.
#if defined(__GNUC__) || defined(__clang__)
#define SEQ_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define SEQ_PRINTF_FORMAT(fmt, args)
#endif

// The sequence-file library reports through printf-style templates, one log
// line each, on the default logger.
void logPrintf(spdlog::level::level_enum level, const char* format, ...) SEQ_PRINTF_FORMAT(2, 3);

#define LOG_DEBUG(...) ::sequence_file::detail::logPrintf(spdlog::level::debug, __VA_ARGS__)
#define LOG_INFO(...) ::sequence_file::detail::logPrintf(spdlog::level::info, __VA_ARGS__)
#define LOG_ERROR(...) ::sequence_file::detail::logPrintf(spdlog::level::err, __VA_ARGS__)

} // namespace sequence_file::detail
