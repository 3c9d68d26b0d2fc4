#pragma once

struct ClientOptions;

// Runs one command: command text, start command, exchange, answer check, script.
class CommandRunner {
  public:
    // The exit status of the run.
    static int runCommand(const ClientOptions& options);
};
