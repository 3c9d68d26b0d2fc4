#pragma once

// The process entry of cuer: logging, console, toolkit, command line, exit status.
class ClientProgram {
  public:
    static int run(int argc, char** argv);
};
