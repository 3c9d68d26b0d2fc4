#pragma once

#include <memory>
#include <spdlog/formatter.h>

// The log's own line format, with control characters in the message shown
// escaped (LogLineText): a name given on the command line cannot break a
// line, forge one (the JSON line is the only line that starts with "{"), or
// steer the terminal.
class EscapingFormatter : public spdlog::formatter {
  public:
    EscapingFormatter();
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

  private:
    std::unique_ptr<spdlog::formatter> m_lineFormat;
};
