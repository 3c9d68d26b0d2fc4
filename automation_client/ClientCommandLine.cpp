#include "ClientCommandLine.h"

#include "ClientOptions.h"
#include "ClientPlatform.h"
#include "CommandRunner.h"
#include "ExitStatus.h"
#include "OptionSpelling.h"
#include "StandardErrorOutputScope.h"
#include "TextCodec.h"
#include "http_transport/OneLineText.h"

#include <spdlog/spdlog.h>
#include <string>
#include <utility>
#include <vector>
#include <wx/cmdline.h>

namespace {

// Values must be separated from the option name: "-ifoo" is refused.
constexpr int kValue = wxCMD_LINE_NEEDS_SEPARATOR;

// The short names are the keys that the readers below pass to Found, so renaming one here needs
// the same change there. wxCMD_LINE_DESC_END must stay last, because the parser finds the end of
// the table by it.
const wxCmdLineEntryDesc kOptionTable[] = {
    {wxCMD_LINE_SWITCH, "h", "help", "show this help message", wxCMD_LINE_VAL_NONE,
     wxCMD_LINE_OPTION_HELP},
    {wxCMD_LINE_SWITCH, "v", "verbose", "Verbose messages to stderr.", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "A", "TessalyA", "Connect to Tessaly listening on the A port.",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "B", "TessalyB", "Connect to Tessaly listening on the B port.",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, "i", "IPAddress", "IP address of the machine running Tessaly.",
     wxCMD_LINE_VAL_STRING, kValue},
    {wxCMD_LINE_OPTION, "t", "TemplateFile", "File containing the template for the request.",
     wxCMD_LINE_VAL_STRING, kValue},
    {wxCMD_LINE_OPTION, "c", "Command", "The command to send.", wxCMD_LINE_VAL_STRING, kValue},
    {wxCMD_LINE_OPTION, "s", "script", "Output a script file to access values.",
     wxCMD_LINE_VAL_STRING, kValue},
    {wxCMD_LINE_OPTION, "p1", "Parameter1", "First template substitution parameter.",
     wxCMD_LINE_VAL_STRING, kValue},
    {wxCMD_LINE_OPTION, "p2", "Parameter2", "Second template substitution parameter.",
     wxCMD_LINE_VAL_STRING, kValue},
    {wxCMD_LINE_OPTION, "p3", "Parameter3", "Third template substitution parameter.",
     wxCMD_LINE_VAL_STRING, kValue},
    {wxCMD_LINE_OPTION, "p4", "Parameter4", "Fourth template substitution parameter.",
     wxCMD_LINE_VAL_STRING, kValue},
    {wxCMD_LINE_OPTION, "p5", "Parameter5", "Fifth template substitution parameter.",
     wxCMD_LINE_VAL_STRING, kValue},
    {wxCMD_LINE_OPTION, "p6", "Parameter6", "Sixth template substitution parameter.",
     wxCMD_LINE_VAL_STRING, kValue},
    {wxCMD_LINE_OPTION, "p7", "Parameter7", "Seventh template substitution parameter.",
     wxCMD_LINE_VAL_STRING, kValue},
    {wxCMD_LINE_OPTION, "p8", "Parameter8", "Eighth template substitution parameter.",
     wxCMD_LINE_VAL_STRING, kValue},
    {wxCMD_LINE_OPTION, "p9", "Parameter9", "Ninth template substitution parameter.",
     wxCMD_LINE_VAL_STRING, kValue},
    wxCMD_LINE_DESC_END,
};

std::vector<std::wstring> decodeArguments(int argc, char** argv) {
    std::vector<std::wstring> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int n = 0; n < argc; ++n) {
        arguments.push_back(TextCodec::fromArgument(argv[n]).ToStdWstring());
    }
    if (ClientPlatform::slashBeginsOptions()) {
        return OptionSpelling::withLongNamesAfterDashes(std::move(arguments), kOptionTable);
    }
    return arguments;
}

// Said only with -v, which is known once the arguments have been parsed.
// The wide entry hands on UTF-8 alone (ClientArguments), so on Windows only
// a caller of the narrow interface can meet this.
void reportLatin1Arguments(int argc, char** argv) {
    for (int n = 1; n < argc; ++n) {
        if (!TextCodec::isValidUtf8(argv[n])) {
            spdlog::info("Argument {} is not valid UTF-8: its invalid bytes were read as Latin-1.",
                         n);
        }
    }
}

} // namespace

int ClientCommandLine::clientMain(int argc, char** argv) {
    std::vector<std::wstring> arguments = decodeArguments(argc, argv);
    std::vector<wxChar*> argumentPointers;
    for (auto& argument : arguments) {
        argumentPointers.push_back(argument.data());
    }
    argumentPointers.push_back(nullptr);

    StandardErrorOutputScope errorOutput;
    wxCmdLineParser parser(kOptionTable, argc, argumentPointers.data());
    // The toolkit's own choice differs between platforms; the client's is
    // the one its option spelling follows.
    parser.SetSwitchChars(ClientPlatform::slashBeginsOptions() ? "/-" : "-");
    const int parsed = parser.Parse(true);
    if (parsed == -1) {
        return ExitStatus::kSuccess;
    }
    if (parsed != 0) {
        // The parser has shown its message and the usage. Going on would read a
        // command from standard input, although the command line was wrong.
        return ExitStatus::kFailure;
    }

    ClientOptions options;
    if (const auto status = readOptions(parser, options)) {
        return *status;
    }
    if (options.verbose) {
        reportLatin1Arguments(argc, argv);
    }
    return CommandRunner::runCommand(options);
}

std::optional<int> ClientCommandLine::readOptions(const wxCmdLineParser& parser,
                                                  ClientOptions& options) {
    options.verbose = parser.Found("v");
    if (const auto status = readPort(parser, options)) {
        return status;
    }
    if (const auto status = readAddressAndScript(parser, options)) {
        return status;
    }
    if (const auto status = readCommandSource(parser, options)) {
        return status;
    }
    readParameters(parser, options);
    return std::nullopt;
}

std::optional<int> ClientCommandLine::readPort(const wxCmdLineParser& parser,
                                               ClientOptions& options) {
    const bool portA = parser.Found("A");
    const bool portB = parser.Found("B");
    if (portA && portB) {
        spdlog::error("Cannot specify both -A and -B.");
        return ExitStatus::kFailure;
    }
    // With neither switch no branch runs and useB keeps its default of false, which selects port
    // 49913 just as -A does.
    if (portA) {
        options.useB = false;
        if (options.verbose) {
            spdlog::info("Connecting to Tessaly A.");
        }
    } else if (portB) {
        options.useB = true;
        if (options.verbose) {
            spdlog::info("Connecting to Tessaly B.");
        }
    }
    return std::nullopt;
}

std::optional<int> ClientCommandLine::readAddressAndScript(const wxCmdLineParser& parser,
                                                           ClientOptions& options) {
    if (parser.Found("i", &options.hostAddress)) {
        options.hostAddress = TextCodec::latin1Read(options.hostAddress);
        // An empty host part only gives libcurl's URL errors, which do not
        // say what was wrong.
        if (options.hostAddress.empty()) {
            spdlog::error("The IP address given with -i is empty.");
            return ExitStatus::kFailure;
        }
        if (options.verbose) {
            spdlog::info("Connecting to Tessaly on ip: {}.",
                         OneLineText::of(TextCodec::toBytes(options.hostAddress)));
        }
    }
    // Paths keep their bytes; only texts are read as Latin-1.
    if (parser.Found("s", &options.scriptPath) && options.verbose) {
        spdlog::info("Creating script: {}.",
                     OneLineText::of(TextCodec::shownPath(options.scriptPath)));
    }
    return std::nullopt;
}

std::optional<int> ClientCommandLine::readCommandSource(const wxCmdLineParser& parser,
                                                        ClientOptions& options) {
    if (parser.Found("t") && parser.Found("c")) {
        spdlog::error("Cannot specify both -t and -c.");
        return ExitStatus::kFailure;
    }
    if (parser.Found("t", &options.templatePath)) {
        if (options.verbose) {
            spdlog::info("Template file: {}.",
                         OneLineText::of(TextCodec::shownPath(options.templatePath)));
        }
    } else if (parser.Found("c", &options.commandText)) {
        options.commandText = TextCodec::latin1Read(options.commandText);
        if (options.verbose) {
            spdlog::info("Command: {}.", OneLineText::of(TextCodec::toBytes(options.commandText)));
        }
    } else if (options.verbose) {
        spdlog::info("Reading command from stdin.");
    }
    return std::nullopt;
}

void ClientCommandLine::readParameters(const wxCmdLineParser& parser, ClientOptions& options) {
    for (std::size_t n = 1; n <= ClientOptions::kParameterCount; ++n) {
        wxString value;
        if (parser.Found(wxString::Format("p%zu", n), &value)) {
            options.parameters[n - 1] = TextCodec::latin1Read(value);
            if (options.verbose) {
                spdlog::info("Parameter {}: {}.", n,
                             OneLineText::of(TextCodec::toBytes(options.parameters[n - 1])));
            }
        }
    }
}
