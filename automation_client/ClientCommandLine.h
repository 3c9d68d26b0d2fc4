#pragma once

#include <optional>

class wxCmdLineParser;
struct ClientOptions;

// Reads cuer's command line into ClientOptions and runs the command.
class ClientCommandLine {
  public:
    // The exit status: that of the command, or the parser's own outcome.
    static int clientMain(int argc, char** argv);

  private:
    // A final status when the options conflict.
    static std::optional<int> readOptions(const wxCmdLineParser& parser, ClientOptions& options);
    static std::optional<int> readPort(const wxCmdLineParser& parser, ClientOptions& options);
    static std::optional<int> readAddressAndScript(const wxCmdLineParser& parser,
                                                   ClientOptions& options);
    static std::optional<int> readCommandSource(const wxCmdLineParser& parser,
                                                ClientOptions& options);
    static void readParameters(const wxCmdLineParser& parser, ClientOptions& options);
};
