// Converts any byte string, taken as a source sequence file, to each kind of
// destination: version 1, 2.0 dense, 2.2 sparse, zstd and zlib.
#include "FuzzInputFile.h"
#include "converter/ConversionPipeline.h"
#include "sequence_file/FSEQFile.h"

#include <spdlog/spdlog.h>

namespace {

ConversionSettings destination(int index) {
    ConversionSettings s;
    s.targetCompression = CompressionType::none;
    switch (index) {
    case 0:
        s.targetVersionMajor = 1;
        break;
    case 1:
        s.useSparse = false;
        break;
    case 2:
        s.targetVersionMinor = 2;
        s.channelRanges = {{0, 7}, {11, 5}};
        s.channelTotal = 12;
        break;
    case 3:
        s.targetCompression = CompressionType::zstd;
        break;
    default:
        s.targetCompression = CompressionType::zlib;
        s.targetVersionMinor = 1;
        break;
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInputFile input(data, size);
    for (int kind = 0; kind < 5; ++kind) {
        auto source = FSEQFile::openFSEQFile(input.path());
        if (!source) {
            return 0;
        }
        // A header may claim far more frames than the file holds; converting
        // those is the converter's real job but not the fuzzer's.
        if (static_cast<uint64_t>(source->m_seqNumPeriods) * source->getMaxChannel() >
                (64u << 20) ||
            source->m_seqNumPeriods > 4096) {
            return 0;
        }
        ConversionSettings settings = destination(kind);
        if (!settings.channelRanges.empty() && source->getMaxChannel() <= 11) {
            settings.channelRanges = {{0, 1}};
            settings.channelTotal = 1;
        }
        ConversionPipeline(settings, *source).run(input.folder() + "/out.fseq");
    }
    return 0;
}
