#include "ChannelRangeParser.h"

#include "TextNumbers.h"

#include <spdlog/spdlog.h>

bool ChannelRangeParser::parse(const std::vector<std::string>& values, uint32_t sourceChannels,
                               ConversionSettings& settings) {
    for (const auto& value : values) {
        if (!parseOne(value, sourceChannels, settings)) {
            return false;
        }
    }
    return true;
}

bool ChannelRangeParser::parseOne(const std::string& value, uint32_t sourceChannels,
                                  ConversionSettings& settings) {
    const bool dash = value.find('-') != std::string::npos;
    const bool plus = !dash && value.find('+') != std::string::npos;
    if (!value.empty() && !dash && !plus) {
        return true; // a value without a separator selects nothing
    }
    std::optional<uint32_t> a;
    std::optional<uint32_t> b;
    if (!value.empty()) {
        auto pieces = TextNumbers::split(value, dash ? '-' : '+');
        if (pieces.size() == 2) {
            a = TextNumbers::toUInt32(pieces[0]);
            b = TextNumbers::toUInt32(pieces[1]);
        }
    }
    // A last channel before the first, or a count of zero, selects nothing
    // and is refused rather than wrapped into a huge count.
    if (!a || !b || (dash && *b < *a) || (plus && *b == 0)) {
        spdlog::critical("Invalid range format: {}", value);
        return false;
    }
    const uint32_t first = *a - 1; // 32-bit: channel 0 wraps and is refused below
    const uint32_t count = dash ? *b - *a + 1 : *b;
    settings.channelRanges.emplace_back(first, count);
    settings.channelTotal += count;
    if (first >= sourceChannels) {
        spdlog::critical("Range start {} is out of bounds for the source file with {} channels",
                         first, sourceChannels);
        return false;
    }
    return true;
}
