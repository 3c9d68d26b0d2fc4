#pragma once

#include "ByteBuilder.h"
#include "sequence_file/VariableHeader.h"

#include <cstdint>
#include <string>
#include <vector>

// The 32-byte fixed part of a version-2 header, field by field.
struct V2Fields {
    char identifier = 'P';
    uint16_t chanDataOffset = 32;
    uint8_t minor = 0;
    uint8_t major = 2;
    uint16_t varHeaderStart = 32;
    uint32_t channels = 0;
    uint32_t frames = 0;
    uint8_t stepTime = 50;
    uint8_t byte20 = 0; // compression nibble and block count bits 8-11
    uint8_t byte21 = 0; // block count bits 0-7
    uint8_t rangeCount = 0;
    uint64_t id = 0;
};

ByteBuilder v2Fixed(const V2Fields& f);

// The 28-byte fixed part of a version-1 header.
ByteBuilder v1Fixed(uint16_t chanDataOffset, uint32_t channels, uint32_t frames,
                    uint8_t stepTime = 50);

// Channel value of the test pattern: differs between neighbouring frames and channels.
uint8_t patternByte(uint32_t frame, uint32_t channel);
std::vector<uint8_t> patternFrame(uint32_t frame, uint32_t channels);
// frames x channels bytes of the pattern, frame after frame.
std::vector<uint8_t> patternFrames(uint32_t frames, uint32_t channels);

// A variable header with a two-letter code, as the writer takes it.
VariableHeader variableHeader(const char* code, const std::string& data, bool extended = false);
