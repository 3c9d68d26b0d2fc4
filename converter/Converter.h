#pragma once

// The sevrin program: options, source, header report and conversion.
class Converter {
  public:
    // Runs one invocation and returns the exit status (0 success, 1 error).
    static int run(int argc, char** argv);
};
