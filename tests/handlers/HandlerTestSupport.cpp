#include "HandlerTestSupport.h"

#include "FileInternals.h"
#include "sequence_file/ByteOrder.h"
#include "sequence_file/FileFastPath.h"
#include "sequence_file/StoredFrames.h"
#include "sequence_file/V2FSEQFile.h"
#include "sequence_file/handlers/V2ZLIBCompressionHandler.h"
#include "sequence_file/handlers/V2ZSTDCompressionHandler.h"

#include <random>

using sequence_file::detail::FileFastPath;
using sequence_file::detail::FileInternals;
using sequence_file::detail::HandlerOptions;
using sequence_file::detail::readU16;
using sequence_file::detail::readU32;
using sequence_file::detail::StoredFrames;

// The last five frames of every fifty (45-49, 95-99) are all zero. In other frames, the first 8 of
// each 64 channels hold hashed bytes and the rest a slow ramp.
uint8_t channelValue(uint32_t frame, uint32_t channel) {
    if (frame % 50 >= 45) {
        return 0;
    }
    if (channel % 64 < 8) {
        // A busy stretch: a cheap hash, so the data is not trivially compressible.
        uint32_t x = frame * 2654435761u ^ channel * 40503u;
        x ^= x >> 15;
        x *= 2246822519u;
        return static_cast<uint8_t>(x >> 24);
    }
    // The ramp wraps at 256: frame 100, channel 30 gives 300 + 10 = 310, stored as 54.
    return static_cast<uint8_t>((frame * 3 + channel / 3) & 0xFF);
}

std::vector<uint8_t> fullFrame(uint32_t frame, uint32_t channels) {
    std::vector<uint8_t> data(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        data[c] = channelValue(frame, c);
    }
    return data;
}

std::vector<uint8_t> storedFrame(uint32_t frame, uint32_t channels,
                                 const ChannelRangeList& ranges) {
    std::vector<uint8_t> full = fullFrame(frame, channels);
    if (ranges.empty()) {
        return full;
    }
    std::vector<uint8_t> stored;
    for (const auto& [first, count] : ranges) {
        // Ranges are taken in list order, not sorted: {600, 50}, {0, 100} gives channels 600-649,
        // then 0-99. Each must lie within the frame.
        stored.insert(stored.end(), full.begin() + first, full.begin() + first + count);
    }
    return stored;
}

std::vector<std::vector<uint8_t>> noiseFrames(uint32_t frames, uint32_t channels) {
    std::mt19937 noise(11);
    std::vector<std::vector<uint8_t>> result(frames, std::vector<uint8_t>(channels));
    for (auto& frame : result) {
        for (uint8_t& value : frame) {
            value = static_cast<uint8_t>(noise());
        }
    }
    return result;
}

std::unique_ptr<FSEQFile> createFile(const std::string& path, const WriteSpec& spec) {
    auto file = FSEQFile::createFSEQFile(path, 2, spec.type, spec.level);
    if (!file) {
        return nullptr;
    }
    auto& v2 = asV2(*file);
    if (spec.threads != 0 || spec.maxBlockLength != 0 || spec.maxParallelBlock != 0 ||
        spec.minPiecedBlock != 0 || spec.pieceBytes != 0 || spec.maxBytesInFlight != 0) {
        HandlerOptions options;
        options.threads = spec.threads;
        if (spec.maxBlockLength != 0) {
            options.maxBlockLength = spec.maxBlockLength;
        }
        if (spec.maxParallelBlock != 0) {
            options.maxParallelBlock = spec.maxParallelBlock;
        }
        if (spec.minPiecedBlock != 0) {
            options.minPiecedBlock = spec.minPiecedBlock;
        }
        if (spec.pieceBytes != 0) {
            options.pieceBytes = spec.pieceBytes;
        }
        if (spec.maxBytesInFlight != 0) {
            options.maxBytesInFlight = spec.maxBytesInFlight;
        }
        FileInternals::useHandlerOptions(v2, options);
    }
    file->setMinorVersion(spec.minor);
    v2.m_sparseRanges = spec.sparse;
    file->m_seqNumPeriods = spec.frames;
    file->m_seqChannelCount = spec.channels;
    file->m_seqId = 0x5EED;
    if (spec.blockLimit != 0) {
        FileInternals::handler(v2).computeMaxBlocks(spec.blockLimit);
    }
    return file;
}

bool writeFile(const std::string& path, const WriteSpec& spec) {
    auto file = createFile(path, spec);
    if (!file || !file->writeHeader()) {
        return false;
    }
    for (uint32_t f = 0; f < spec.frames; ++f) {
        // The temporary frame lives only until this call returns.
        file->addFrame(f, fullFrame(f, spec.channels).data());
    }
    file->finalize();
    return file->close();
}

std::shared_ptr<const StoredFrames>
uncompressedSource(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) {
    WriteSpec spec;
    spec.frames = static_cast<uint32_t>(frames.size());
    spec.channels = frames.empty() ? 0 : static_cast<uint32_t>(frames.front().size());
    spec.type = CompressionType::none;
    auto file = createFile(path, spec);
    if (!file || !file->writeHeader()) {
        return nullptr;
    }
    for (uint32_t f = 0; f < spec.frames; ++f) {
        file->addFrame(f, frames[f].data());
    }
    file->finalize();
    if (!file->close()) {
        return nullptr;
    }
    auto source = openFile(path);
    source->prepareRead({{0, spec.channels}});
    return FileFastPath::storedFrames(*source);
}

std::unique_ptr<FSEQFile> openFile(const std::string& path, unsigned threads, uint64_t window) {
    auto file = FSEQFile::openFSEQFile(path);
    if (file && (threads != 0 || window != 0)) {
        HandlerOptions options;
        options.threads = threads;
        if (window != 0) {
            options.maxDecodedWindow = window;
        }
        FileInternals::useHandlerOptions(asV2(*file), options);
    }
    return file;
}

// Throws std::bad_cast when the file is not version 2.
V2FSEQFile& asV2(FSEQFile& file) {
    return dynamic_cast<V2FSEQFile&>(file);
}

V2ZSTDCompressionHandler& zstdHandler(FSEQFile& file) {
    return dynamic_cast<V2ZSTDCompressionHandler&>(FileInternals::handler(asV2(file)));
}

V2ZLIBCompressionHandler& zlibHandler(FSEQFile& file) {
    return dynamic_cast<V2ZLIBCompressionHandler&>(FileInternals::handler(asV2(file)));
}

V2CompressedHandler::Statistics handlerStatistics(FSEQFile& file) {
    return dynamic_cast<V2CompressedHandler&>(FileInternals::handler(asV2(file))).statistics();
}

std::vector<StoredBlock> blockTable(const std::vector<uint8_t>& file) {
    std::vector<StoredBlock> blocks;
    // The count has 12 bits: bytes 0x10 and 0x03 give 256 + 3 = 259.
    const uint32_t count = ((file[20] >> 4) << 8) | file[21];
    uint64_t offset = readU16(&file[4]);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = readU32(&file[32 + 8 * i + 4]);
        // Entries of length zero are left out, so indexes in the result can differ from table
        // slots.
        if (length == 0) {
            continue;
        }
        blocks.push_back({readU32(&file[32 + 8 * i]), offset, length});
        offset += length;
    }
    return blocks;
}

std::vector<uint8_t> frameBytes(FSEQFile& file, uint32_t frame) {
    auto data = file.getFrame(frame);
    if (!data) {
        return {};
    }
    // Copied, so the bytes outlive the frame object.
    return std::vector<uint8_t>(data->getData(), data->getData() + data->getSize());
}
