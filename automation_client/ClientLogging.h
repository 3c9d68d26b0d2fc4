#pragma once

// The loggers of cuer: "cuer" (the default) and "curl" (the HTTP transport),
// sharing one colour sink on standard output and flushed on info and above.
class ClientLogging {
  public:
    static void setUp();
};
