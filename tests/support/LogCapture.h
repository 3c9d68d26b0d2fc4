#pragma once

#include "LogLine.h"

#include <cstddef>
#include <memory>
#include <spdlog/common.h>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

// Installs a default logger whose sink records every line, of every level;
// the previous default logger comes back when the capture ends. Lines may
// come from several threads at once.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // Lines of info level and above, in order: the library's reports.
    std::vector<LogLine> reports() const;
    bool contains(spdlog::level::level_enum level, const std::string& text) const;
    size_t count(spdlog::level::level_enum level, const std::string& text) const;
    // Lines of any level whose text starts with prefix.
    size_t countStartingWith(const std::string& prefix) const;
    // Lines of error level and above.
    size_t errors() const;
    // Every line as "[level] message\n", the way the programs print them.
    std::string text() const;
    void clear();

    class Sink;

  private:
    std::shared_ptr<Sink> m_sink;
    std::shared_ptr<spdlog::logger> m_previous;
};
