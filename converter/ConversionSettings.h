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
    // Frames an uncompressed source stores whole go to the destination as
    // stored frames (read by its workers, or copied within the kernel);
    // false hands every frame over through the frame buffer, which the tests
    // compare with.
    bool handOverStoredFrames = true;
    // The source is told it is read in order, so that a compressed one
    // decodes ahead; false reads it block by block, which the tests compare
    // with.
    bool decodeAhead = true;
};
