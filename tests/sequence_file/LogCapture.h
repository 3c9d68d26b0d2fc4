#pragma once

#include <memory>
#include <ostream>
#include <spdlog/common.h>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

struct LogLine {
    spdlog::level::level_enum level;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LogLine& line);

// Installs a default logger at debug level whose sink records every line;
// the previous default logger comes back when the capture ends.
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
    void clear();

    class Sink;

  private:
    std::shared_ptr<Sink> m_sink;
    std::shared_ptr<spdlog::logger> m_previous;
};
