#include "converter/ConversionPipeline.h"

#include "converter/ConversionLimits.h"
#include "converter/DestinationFile.h"
#include "sequence_file/UncompressedFrameData.h"
#include "sequence_file/V2FSEQFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <spdlog/spdlog.h>

namespace {

// The frame buffer is never smaller than this many channels.
constexpr uint64_t kMinFrameBuffer = 8216576;

using Buffer = std::unique_ptr<uint8_t[], UncompressedFrameData::FreeDeleter>;

// calloc: a buffer too large for memory is reported, not thrown.
Buffer allocateZeroed(uint64_t size) {
    return Buffer(static_cast<uint8_t*>(std::calloc(std::max<uint64_t>(size, 1), 1)));
}

uint64_t rangeTotal(const ChannelRangeList& ranges) {
    uint64_t total = 0;
    for (const auto& r : ranges) {
        total += r.second;
    }
    return total;
}

} // namespace

struct ConversionPipeline::Layout {
    ChannelRangeList readRanges;
    bool sparseDestination = false;
    // Dense destination holding the selected channels packed in list order.
    bool packed = false;
    // Destination channel count before the header is written: the channel
    // space for a sparse destination, the stored frame size otherwise.
    uint64_t channelCount = 0;
    uint64_t bufferSize = 0;
};

ConversionPipeline::ConversionPipeline(const ConversionSettings& settings, FSEQFile& source)
    : m_settings(settings), m_source(source) {}

ConversionPipeline::Layout ConversionPipeline::planLayout() const {
    Layout layout;
    layout.sparseDestination = m_settings.targetVersionMajor == 2 && m_settings.useSparse;
    layout.readRanges = m_settings.channelRanges;
    uint64_t total = static_cast<uint64_t>(std::max<int64_t>(m_settings.channelTotal, 0));
    if (layout.readRanges.empty()) {
        const auto* v2 = dynamic_cast<const V2FSEQFile*>(&m_source);
        if (layout.sparseDestination && v2 && !v2->m_sparseRanges.empty()) {
            // Same channels, same numbering as the sparse source.
            layout.readRanges = v2->m_sparseRanges;
        } else {
            layout.readRanges = {{0, m_source.getMaxChannel()}};
        }
        total = rangeTotal(layout.readRanges);
    }
    uint64_t reach = 0;
    for (const auto& [first, count] : layout.readRanges) {
        reach = std::max(reach, static_cast<uint64_t>(first) + count);
    }
    if (layout.sparseDestination) {
        // The header writer clips ranges at the channel count, so it must see
        // the whole space the ranges reach, not only their total.
        layout.channelCount = std::max(reach, total);
    } else {
        layout.packed = !(layout.readRanges.size() == 1 && layout.readRanges[0].first == 0);
        layout.channelCount = total;
    }
    layout.bufferSize = std::max({kMinFrameBuffer, reach, total});
    return layout;
}

int ConversionPipeline::run(const std::string& outputPath) {
    const Layout layout = planLayout();
    if (layout.channelCount > UINT32_MAX) {
        spdlog::critical(
            "The selected ranges hold {} channels, more than a sequence file can store",
            layout.channelCount);
        return 1;
    }
    if (layout.sparseDestination && !ConversionLimits::sparseRangesStorable(layout.readRanges)) {
        return 1;
    }
    DestinationFile destinationFile(outputPath);
    if (!destinationFile.prepare()) {
        spdlog::critical("Failed to create FSEQ file (returned nullptr)!");
        return 1;
    }
    auto dest = FSEQFile::createFSEQFile(destinationFile.writePath(), m_settings.targetVersionMajor,
                                         m_settings.targetCompression, m_settings.compressionLevel);
    if (!dest) {
        spdlog::critical("Failed to create FSEQ file (returned nullptr)!");
        return 1;
    }
    // Written under a temporary name beside the destination, the file is
    // still reported under the name the user gave.
    dest->m_seqFilename = outputPath;
    dest->setMinorVersion(static_cast<uint8_t>(m_settings.targetVersionMinor & 0xFF));
    auto* v2dest = dynamic_cast<V2FSEQFile*>(dest.get());
    if (v2dest && layout.sparseDestination) {
        v2dest->m_sparseRanges = layout.readRanges;
    }
    m_source.prepareRead(layout.readRanges, 0);
    dest->copyHeaderFrom(m_source);
    dest->m_seqChannelCount = static_cast<uint32_t>(layout.channelCount);
    if (!dest->writeHeader()) {
        spdlog::critical("Error writing the header of output file: {}", outputPath);
        return 1;
    }

    Buffer frameBuffer = allocateZeroed(layout.bufferSize);
    Buffer packedBuffer = layout.packed ? allocateZeroed(layout.channelCount) : nullptr;
    if (!frameBuffer || (layout.packed && !packedBuffer)) {
        spdlog::critical("Failed to allocate a frame buffer of {} bytes", layout.bufferSize);
        return 1;
    }
    const auto limit = static_cast<uint32_t>(std::min<uint64_t>(layout.bufferSize, UINT32_MAX));
    for (uint32_t i = 0; i < m_source.m_seqNumPeriods; ++i) {
        auto frame = m_source.getFrame(i);
        if (!frame || !frame->readFrame(frameBuffer.get(), limit)) {
            spdlog::critical("Error reading frame {} of the input file{}", i,
                             ConversionLimits::frameReadCause(m_source));
            return 1;
        }
        frame.reset();
        const uint8_t* data = frameBuffer.get();
        if (layout.packed) {
            uint64_t pos = 0;
            for (const auto& [first, count] : layout.readRanges) {
                std::memcpy(packedBuffer.get() + pos, frameBuffer.get() + first, count);
                pos += count;
            }
            data = packedBuffer.get();
        }
        dest->addFrame(i, data);
        if (dest->hasWriteError()) {
            break; // no point in going on writing onto a failed file
        }
    }
    dest->finalize();
    const bool written = !dest->hasWriteError() && dest->close();
    dest.reset();
    if (!written) {
        spdlog::critical("Error writing output file: {}", outputPath);
        return 1;
    }
    return destinationFile.commit() ? 0 : 1;
}
