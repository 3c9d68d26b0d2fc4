#include "ConverterCommandLine.h"

#include "ConverterPlatform.h"
#include "TextNumbers.h"

#include <BuildVersion.h>
#include <algorithm>
#include <array>
#include <exception>
#include <spdlog/spdlog.h>
#include <string>
#include <string_view>
#include <vector>

#if __has_include(<argparse/argparse.hpp>)
#include <argparse/argparse.hpp>
#else
#include <nthash/argparse.hpp>
#endif

namespace {

// The long names declared in parse, help and version included.
constexpr std::array<std::string_view, 10> kLongNames = {
    "help",   "version", "input",    "output", "compression",
    "ranges", "freq",    "nosparse", "level",  "json"};

// Where '/' begins an option, a long name may also follow one '/' ("/input",
// "/level=3") and "/?" asks for help; the parser knows them only after "--".
// Such a token is never a value: the parser takes no value that begins with
// a prefix character.
std::vector<std::string> withLongNamesAfterDashes(std::vector<std::string> args) {
    const std::string prefixes = ConverterCommandLine::prefixCharacters();
    if (prefixes.find('/') == std::string::npos) {
        return args;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '/') {
            continue;
        }
        if (arg == "/?") {
            arg = "--help";
            continue;
        }
        const std::string_view name = std::string_view(arg).substr(1, arg.find('=') - 1);
        if (std::find(kLongNames.begin(), kLongNames.end(), name) != kLongNames.end()) {
            arg = "--" + arg.substr(1);
        }
    }
    return args;
}

// The short name takes any prefix character ("+l" is "-l").
bool namesLevel(const std::string& arg) {
    const std::string prefixes = ConverterCommandLine::prefixCharacters();
    return arg == "--level" ||
           (arg.size() == 2 && arg[1] == 'l' && prefixes.find(arg[0]) != std::string::npos);
}

// The packaged parser reads "0x" and leading-"0" integers but not "0b": the
// level values of that form are handed to it in decimal.
std::vector<std::string> withBinaryLevels(std::vector<std::string> args) {
    // Index 0 is the program name.
    for (size_t i = 1; i < args.size(); ++i) {
        std::string& arg = args[i];
        if (namesLevel(arg) && i + 1 < args.size()) {
            if (auto decimal = TextNumbers::binaryAsDecimal(args[i + 1])) {
                // "-l 0b101" becomes "-l 5". Moving i onto the value keeps it from being examined
                // as an option; a value left as it was still gets its own turn.
                args[++i] = *decimal;
            }
            continue;
        }
        const std::string joined = "--level=";
        // Matches at the start of the argument only: "--level=0b11" becomes "--level=3".
        if (arg.rfind(joined, 0) == 0) {
            if (auto decimal = TextNumbers::binaryAsDecimal(arg.substr(joined.size()))) {
                arg = joined + *decimal;
            }
        }
    }
    return args;
}

} // namespace

const char* ConverterCommandLine::prefixCharacters() {
    return ConverterPlatform::slashBeginsOptions() ? "-+/" : "-+";
}

std::optional<ConverterOptions> ConverterCommandLine::parse(int argc, char** argv) {
    argparse::ArgumentParser parser("sevrin", kBuildVersion);
    parser.set_prefix_chars(prefixCharacters());
    parser.add_argument("-i", "--input").required().help("Input fseq File");
    parser.add_argument("-o", "--output").help("Ouput fseq File");
    parser.add_argument("-c", "--compression").help("Compression type (none|zstd|zlib)");
    parser.add_argument("-r", "--ranges")
        .append()
        .help("Ranges, Start Channel-End Channel or Start Channel+Length(1-300|1+100)");
    parser.add_argument("-f", "--freq").help("Set fseq version (1|2.0|2.2)");
    parser.add_argument("-n", "--nosparse")
        .default_value(false)
        .implicit_value(true)
        .help("No Sparse Format");
    parser.add_argument("-l", "--level").scan<'i', int>().help("Compression level");
    parser.add_argument("-j", "--json")
        .default_value(false)
        .implicit_value(true)
        .help("Print Header As JSON");
    try {
        parser.parse_args(withBinaryLevels(
            withLongNamesAfterDashes(std::vector<std::string>(argv, argv + argc))));
        ConverterOptions options;
        options.input = parser.get<std::string>("-i");
        options.output = parser.present<std::string>("-o");
        options.compression = parser.present<std::string>("-c");
        if (auto ranges = parser.present<std::vector<std::string>>("-r")) {
            options.ranges = *ranges;
        }
        options.version = parser.present<std::string>("-f");
        options.noSparse = parser.get<bool>("-n");
        options.level = parser.present<int>("-l");
        options.json = parser.get<bool>("-j");
        return options;
    } catch (const std::exception& e) {
        spdlog::critical("{}", e.what());
        return std::nullopt;
    }
}
