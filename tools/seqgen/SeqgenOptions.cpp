#include "SeqgenOptions.h"

#include <charconv>

namespace {

// The whole text must be one number that fits T: "12x", " 12" and "+12" are refused, and so is a
// value too large for the type.
template <typename T> bool parseNumber(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Splits at the first plus sign, so "10+20" means 20 channels from channel 10. A count of 0 is
// refused.
bool parseRange(const std::string& text, ChannelRange& range) {
    const auto plus = text.find('+');
    if (plus == std::string::npos) {
        return false;
    }
    return parseNumber(text.substr(0, plus), range.first) &&
           parseNumber(text.substr(plus + 1), range.second) && range.second > 0;
}

// Names must match exactly, in lower case; type is left alone if the name is unknown.
bool parseCompression(const std::string& text, CompressionType& type) {
    if (text == "none") {
        type = CompressionType::none;
    } else if (text == "zstd") {
        type = CompressionType::zstd;
    } else if (text == "zlib") {
        type = CompressionType::zlib;
    } else {
        return false;
    }
    return true;
}

// Needs the final version and channel count, so it may run only after every argument has been
// read.
bool checkRanges(const SeqgenOptions& o, std::string& error) {
    if (!o.ranges.empty() && o.version != 2) {
        error = "--range needs --version 2";
        return false;
    }
    for (const auto& [first, count] : o.ranges) {
        // The sum is taken in 64 bits so that it cannot wrap. With 512 channels 500+12 just fits,
        // while 500+13 reaches 513 and is refused.
        if (static_cast<uint64_t>(first) + count > o.channels) {
            error = "range " + std::to_string(first) + "+" + std::to_string(count) +
                    " lies outside the " + std::to_string(o.channels) + " channels";
            return false;
        }
    }
    return true;
}

} // namespace

// The defaults are spelled out by hand, so a change to them has to be made in this text too.
const char* SeqgenOptions::usage() {
    return "usage: seqgen OUTPUT [--version 1|2] [--minor N] [--compression none|zstd|zlib]\n"
           "              [--level N] [--frames N] [--channels N] [--step MS]\n"
           "              [--range FIRST+COUNT]... [--raw]\n"
           "Writes a demo sequence of RGB pixel effects (defaults: version 2.0, zstd,\n"
           "1000 frames, 512 channels, 50 ms). --range (FIRST counted from 0) makes a\n"
           "sparse version-2 file; --raw writes only the stored channel bytes of every\n"
           "frame back to back.\n";
}

// Whenever the result is empty, error says why. An option given twice keeps its last value, except
// --range, which adds one range each time.
std::optional<SeqgenOptions> SeqgenOptions::parse(const std::vector<std::string>& args,
                                                  std::string& error) {
    SeqgenOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--raw") {
            o.raw = true;
            continue;
        }
        // rfind with position 0 tests only the start of the text. Whatever lacks the two dashes is
        // the output name, and there may be only one.
        if (arg.rfind("--", 0) != 0) {
            if (!o.output.empty()) {
                error = "more than one output: " + arg;
                return std::nullopt;
            }
            o.output = arg;
            continue;
        }
        if (i + 1 >= args.size()) {
            error = "missing value for " + arg;
            return std::nullopt;
        }
        // The next argument is taken as the value whatever it looks like, so "--frames --raw" is
        // reported as an invalid value for --frames.
        const std::string& value = args[++i];
        bool ok = false;
        if (arg == "--version") {
            ok = parseNumber(value, o.version) && (o.version == 1 || o.version == 2);
        } else if (arg == "--minor") {
            ok = parseNumber(value, o.minor) && o.minor >= 0 && o.minor <= 255;
        } else if (arg == "--compression") {
            ok = parseCompression(value, o.compression);
        } else if (arg == "--level") {
            ok = parseNumber(value, o.level);
        } else if (arg == "--frames") {
            ok = parseNumber(value, o.frames);
        } else if (arg == "--channels") {
            ok = parseNumber(value, o.channels) && o.channels > 0;
        } else if (arg == "--step") {
            // The step has to lie between 1 and 255 ms.
            ok = parseNumber(value, o.stepMs) && o.stepMs > 0 && o.stepMs <= 255;
        } else if (arg == "--range") {
            ChannelRange range;
            ok = parseRange(value, range);
            if (ok) {
                o.ranges.push_back(range);
            }
        } else {
            error = "unknown option " + arg;
            return std::nullopt;
        }
        // All refused values end here, so a new option only has to set ok.
        if (!ok) {
            error = "invalid value for " + arg + ": " + value;
            return std::nullopt;
        }
    }
    if (o.output.empty()) {
        error = "no output file given";
        return std::nullopt;
    }
    if (!checkRanges(o, error)) {
        return std::nullopt;
    }
    return o;
}
