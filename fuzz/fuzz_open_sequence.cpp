// Opens any byte string as a sequence file and reads it every way a player
// or the converter would: header dump, read ranges taken from the input,
// first/last/backwards frames, and all frames in order with the bulk hint.
#include "FuzzInputFile.h"
#include "sequence_file/FSEQFile.h"

#include <cstdint>
#include <spdlog/spdlog.h>
#include <vector>

namespace {

// Only the first bytes steer the read; the rest is file content.
ChannelRangeList rangesFrom(const uint8_t* data, size_t size) {
    ChannelRangeList ranges;
    if (size >= 2) {
        uint32_t first = (data[size - 1] << 4) | (data[size - 2] & 0x0F);
        uint32_t count = 1 + (data[size - 2] >> 4) * 37;
        ranges.emplace_back(first, count);
    }
    return ranges;
}

void readSome(FSEQFile& file, const ChannelRangeList& ranges, bool bulk) {
    if (bulk) {
        file.setUsageHint(1);
    }
    if (!ranges.empty()) {
        file.prepareRead(ranges, 0);
    }
    std::vector<uint8_t> buffer(4096);
    const uint32_t frames = file.m_seqNumPeriods;
    // Bounded so a header claiming billions of frames costs nothing.
    const uint32_t limit = frames < 64 ? frames : 64;
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < limit; ++i) {
        order.push_back(i);
    }
    if (frames > 0) {
        order.push_back(frames - 1);
        order.push_back(frames / 2);
        order.push_back(0);
        order.push_back(frames); // past the end: no frame
    }
    for (uint32_t f : order) {
        if (auto frame = file.getFrame(f)) {
            frame->readFrame(buffer.data(), static_cast<uint32_t>(buffer.size()));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInputFile input(data, size);
    const auto ranges = rangesFrom(data, size);
    // Frames are as large as the header's channel count says (up to 4 GiB,
    // zeroed lazily by the allocator, so cheap in a normal build); under the
    // sanitizer every such buffer costs a second, so they are read only in
    // the build without it (the cost replay of tools/fuzz.sh).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_UNDER_SANITIZER 1
#endif
#endif
#ifdef FUZZ_UNDER_SANITIZER
    constexpr uint32_t kLargestFrameRead = 64u << 20;
#else
    constexpr uint32_t kLargestFrameRead = UINT32_MAX;
#endif
    for (bool bulk : {false, true}) {
        auto file = FSEQFile::openFSEQFile(input.path());
        if (!file) {
            return 0;
        }
        file->dumpInfo(true);
        if (file->getMaxChannel() <= kLargestFrameRead) {
            readSome(*file, ranges, bulk);
        }
    }
    return 0;
}
