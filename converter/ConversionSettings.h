#pragma once

#include "sequence_file/ChannelRange.h"
#include "sequence_file/CompressionType.h"

#include <cstdint>

// The settings of one conversion run; each option overwrites only what it names.
struct ConversionSettings {
    int32_t targetVersionMajor = 2;
    int32_t targetVersionMinor = 0;
    CompressionType targetCompression = CompressionType::zstd;
    // -99 lets the compressing handlers pick their own default level.
    int32_t compressionLevel = -99;
    bool useSparse = true;
    ChannelRangeList channelRanges;
    int64_t channelTotal = 0;
};
