#pragma once

#include <sstream>
#include <string>

// Registers the loggers "cuer" (the default) and "curl" on one sink that keeps
// the lines as "[logger] [level] message" for the test to read. The client
// logs on these named loggers, which the shared LogCapture (default logger
// only) would miss, and its lines carry the logger's name.
class ClientLogCapture {
  public:
    ClientLogCapture();
    ~ClientLogCapture();
    ClientLogCapture(const ClientLogCapture&) = delete;
    ClientLogCapture& operator=(const ClientLogCapture&) = delete;

    std::string text() const;
    void clear();

  private:
    std::ostringstream m_stream;
};
