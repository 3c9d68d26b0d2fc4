/*
 * Builds headers and channel data for the tests. The two header builders emit their fields in file
 * order and return the builder, so callers append tables or frames. Whole frames come from
 * patternByte, so any single byte can be predicted.
 */
#include "Fixtures.h"

ByteBuilder v2Fixed(const V2Fields& f) {
    ByteBuilder b;
    b.u8(static_cast<uint8_t>(f.identifier)).text("SEQ");
    b.u16(f.chanDataOffset).u8(f.minor).u8(f.major);
    b.u16(f.varHeaderStart).u32(f.channels).u32(f.frames);
    b.u8(f.stepTime).u8(0).u8(f.byte20).u8(f.byte21).u8(f.rangeCount).u8(0);
    b.u64(f.id);
    return b;
}

ByteBuilder v1Fixed(uint16_t chanDataOffset, uint32_t channels, uint32_t frames, uint8_t stepTime) {
    ByteBuilder b;
    b.text("PSEQ").u16(chanDataOffset).u8(0).u8(1).u16(28).u32(channels).u32(frames);
    // 18 bytes are written by now; the step time and 9 more reach 28.
    b.u8(stepTime).fill(9);
    return b;
}

uint8_t patternByte(uint32_t frame, uint32_t channel) {
    // Wraps modulo 256. As 256 * 7 wraps to 0, channel >> 8 tells channels 256 apart: in frame 0,
    // channel 0 gives 1 and channel 256 gives 2.
    return static_cast<uint8_t>(frame * 37 + channel * 7 + (channel >> 8) + 1);
}

std::vector<uint8_t> patternFrame(uint32_t frame, uint32_t channels) {
    std::vector<uint8_t> out(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        out[c] = patternByte(frame, c);
    }
    return out;
}

std::vector<uint8_t> patternFrames(uint32_t frames, uint32_t channels) {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(frames) * channels);
    for (uint32_t f = 0; f < frames; ++f) {
        auto frame = patternFrame(f, channels);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

VariableHeader variableHeader(const char* code, const std::string& data, bool extended) {
    VariableHeader vh;
    vh.code[0] = code[0];
    vh.code[1] = code[1];
    vh.data.assign(data.begin(), data.end());
    vh.extendedData = extended;
    return vh;
}
