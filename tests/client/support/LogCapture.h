#pragma once

#include <sstream>
#include <string>

// Registers the loggers "cuer" (the default) and "curl" on one sink that keeps
// the lines as "[logger] [level] message" for the test to read.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const;
    void clear();

  private:
    std::ostringstream m_stream;
};
