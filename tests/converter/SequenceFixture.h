#pragma once

#include "sequence_file/ChannelRange.h"
#include "sequence_file/FSEQFile.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Source sequences for the converter tests, written with the library's own
// writer (ESEQ files, which it cannot write, byte by byte), and read back
// frame by frame. Every channel of every frame has a value that depends on
// both, so a channel that lands in the wrong place shows.
class SequenceFixture {
  public:
    struct Spec {
        int major = 2;
        int minor = 0;
        bool eseq = false;
        uint32_t channels = 640; // the channel space
        uint32_t frames = 5;
        uint32_t stepTime = 25;
        uint64_t id = 0x0102030405060708ULL;
        // Sparse ranges of a version-2 file (empty: dense); the one stored
        // range of an ESEQ file.
        ChannelRangeList stored;
        // An "mf" variable header is written unless this is empty.
        std::string mediaFile = "show.mp3";
        // Written after the "mf" header.
        std::vector<VariableHeader> extraHeaders;
    };

    static uint8_t channelValue(uint32_t frame, uint32_t channel);
    // The frame over the whole channel space: zero where nothing is stored.
    static std::vector<uint8_t> expectedFrame(const Spec& spec, uint32_t frame);
    // Throws when the library refuses to write it.
    static void write(const std::filesystem::path& path, const Spec& spec);

    static std::unique_ptr<FSEQFile> open(const std::filesystem::path& path);
    // Frame number frame of an open file over its channel space (getMaxChannel),
    // each stored channel at its own position.
    static std::vector<uint8_t> readFrame(FSEQFile& file, uint32_t frame);
    static std::vector<uint8_t> fileBytes(const std::filesystem::path& path);

  private:
    static void writeEseq(const std::filesystem::path& path, const Spec& spec);
};
