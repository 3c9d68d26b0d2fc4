#pragma once

#include <memory>
#include <spdlog/logger.h>
#include <sstream>
#include <string>

// Routes the default logger into a string for the life of the object, with
// lines as "[level] message", and restores the previous logger afterwards.
class LogCapture {
  public:
    LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture();

    std::string text() const { return m_stream->str(); }

  private:
    std::shared_ptr<std::ostringstream> m_stream;
    std::shared_ptr<spdlog::logger> m_previous;
};
