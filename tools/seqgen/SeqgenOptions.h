#pragma once

#include "sequence_file/ChannelRange.h"
#include "sequence_file/CompressionType.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The command line of seqgen.
struct SeqgenOptions {
    std::string output;
    int version = 2;
    int minor = 0;
    CompressionType compression = CompressionType::zstd;
    int level = -99;
    uint32_t frames = 1000;
    uint32_t channels = 512;
    uint32_t stepMs = 50;
    ChannelRangeList ranges;
    bool raw = false;

    // The options, or nothing with error set to the reason.
    static std::optional<SeqgenOptions> parse(const std::vector<std::string>& args,
                                              std::string& error);
    static const char* usage();
};
