// Reads every frame of a sequence file and prints, per channel, the lowest,
// highest and mean value and how many frames the channel is lit in.
//
//     channel_summary show.fseq [first-channel count]
#include <sequence_file/FSEQFile.h>

#include <cstdio>
#include <cstdlib>
#include <spdlog/spdlog.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s FILE [FIRST-CHANNEL COUNT]\n", argv[0]);
        return 1;
    }
    // The library reports through the default logger; keep only its errors.
    spdlog::set_level(spdlog::level::err);
    auto file = FSEQFile::openFSEQFile(argv[1]);
    if (!file) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    const uint32_t channels = file->getMaxChannel();
    uint32_t first = 0;
    uint32_t count = channels;
    if (argc == 4) {
        first = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
        count = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    }
    if (first >= channels) {
        std::fprintf(stderr, "%s: the file has only %u channels\n", argv[0], channels);
        return 1;
    }
    if (count > channels - first) {
        count = channels - first;
    }

    // Announce that every frame is read in order: compressed files may then
    // be decoded ahead on several threads.
    file->setUsageHint(1);
    file->prepareRead({{first, count}}, 0);

    std::vector<uint8_t> frame(channels, 0);
    std::vector<uint8_t> low(count, 255), high(count, 0);
    std::vector<uint64_t> sum(count, 0), lit(count, 0);
    for (uint32_t i = 0; i < file->m_seqNumPeriods; ++i) {
        auto data = file->getFrame(i);
        if (!data || !data->readFrame(frame.data(), channels)) {
            std::fprintf(stderr, "%s: frame %u cannot be read\n", argv[0], i);
            return 1;
        }
        for (uint32_t c = 0; c < count; ++c) {
            uint8_t v = frame[first + c];
            low[c] = v < low[c] ? v : low[c];
            high[c] = v > high[c] ? v : high[c];
            sum[c] += v;
            lit[c] += v != 0;
        }
    }
    const uint32_t frames = file->m_seqNumPeriods;
    std::printf("%s: %u frames of %u channels, %u ms per frame\n", argv[1], frames, channels,
                file->m_seqStepTime);
    std::printf("channel   min   max    mean  lit-frames\n");
    for (uint32_t c = 0; c < count; ++c) {
        double mean = frames ? static_cast<double>(sum[c]) / frames : 0.0;
        std::printf("%7u %5u %5u %7.2f %11llu\n", first + c + 1, frames ? low[c] : 0, high[c],
                    mean, static_cast<unsigned long long>(lit[c]));
    }
    return 0;
}
