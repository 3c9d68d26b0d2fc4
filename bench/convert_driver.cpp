// Copies a sequence into an uncompressed version-2 file through the library,
// the way the converter does, optionally declaring the in-order read
// (setUsageHint(1)) so that zstd sources are decoded ahead on threads.
// usage: convert_driver IN OUT [--in-order]

#include "sequence_file/FSEQFile.h"
#include "sequence_file/V2FSEQFile.h"

#include <cstdio>
#include <cstring>
#include <spdlog/spdlog.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: convert_driver IN OUT [--in-order]\n");
        return 1;
    }
    spdlog::set_level(spdlog::level::warn);
    auto source = FSEQFile::openFSEQFile(argv[1]);
    if (!source) {
        return 1;
    }
    if (argc > 3 && std::strcmp(argv[3], "--in-order") == 0) {
        source->setUsageHint(1);
    }
    const uint32_t channels = source->getMaxChannel();
    source->prepareRead({{0, channels}}, 0);
    auto dest = FSEQFile::createFSEQFile(argv[2], 2, CompressionType::none, -99);
    if (!dest) {
        return 1;
    }
    dynamic_cast<V2FSEQFile&>(*dest).m_sparseRanges = {{0, channels}};
    dest->copyHeaderFrom(*source);
    dest->m_seqChannelCount = channels;
    if (!dest->writeHeader()) {
        return 1;
    }
    std::vector<uint8_t> buffer(channels);
    for (uint32_t i = 0; i < source->m_seqNumPeriods; ++i) {
        auto frame = source->getFrame(i);
        if (!frame || !frame->readFrame(buffer.data(), channels)) {
            return 1;
        }
        dest->addFrame(i, buffer.data());
    }
    dest->finalize();
    return dest->close() ? 0 : 1;
}
