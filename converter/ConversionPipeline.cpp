#include "ConversionPipeline.h"

#include "ConversionLimits.h"
#include "DestinationFile.h"
#include "WriteFailure.h"
#include "sequence_file/FileFastPath.h"
#include "sequence_file/FrameDamage.h"
#include "sequence_file/PlatformPath.h"
#include "sequence_file/UncompressedFrameData.h"
#include "sequence_file/V2FSEQFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <spdlog/spdlog.h>

using sequence_file::detail::FileFastPath;
using sequence_file::detail::FrameDamage;
using sequence_file::detail::PlatformPath;
using sequence_file::detail::StoredFrames;

namespace {

// The frame buffer is never smaller than this many channels.
constexpr uint64_t kMinFrameBuffer = 8216576;

using Buffer = std::unique_ptr<uint8_t[], UncompressedFrameData::FreeDeleter>;

// calloc: a buffer too large for memory is reported, not thrown.
Buffer allocateZeroed(uint64_t size) {
    return Buffer(static_cast<uint8_t*>(std::calloc(std::max<uint64_t>(size, 1), 1)));
}

// The cause of the frames a header claims beyond the source's end.
const std::string kPastEnd = "lie past its end";

// The destination is the source itself (the same file, by any name).
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(PlatformPath::toPath(a), PlatformPath::toPath(b), ec) && !ec;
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

struct ConversionPipeline::FrameBuffers {
    Buffer frame;
    // The selected channels of a packed destination.
    Buffer packed;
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
    // Channels are read and taken at their own places: the buffer spans the
    // channels the ranges reach, however much they overlap (their total only
    // sizes a packed frame).
    layout.bufferSize = std::max(kMinFrameBuffer, reach);
    return layout;
}

int ConversionPipeline::run(const std::string& outputPath) {
    try {
        return convert(outputPath);
    } catch (const std::exception& e) {
        // The destination's temporary file goes with the unwinding.
        spdlog::critical("Error converting to output file {}: {}", outputPath, e.what());
    }
    return 1;
}

int ConversionPipeline::convert(const std::string& outputPath) {
    // Frames that cannot be read are refused before anything is made or
    // sized from a claim that the source itself contradicts.
    if (const auto cause = ConversionLimits::frameReadCause(m_source);
        !cause.empty() && m_source.m_seqNumPeriods > 0) {
        spdlog::critical("Error reading frame 0 of the input file{}", cause);
        return 1;
    }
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
    // Ranges may reach far past the source's channels: a frame that cannot
    // be had is refused before anything is written.
    FrameBuffers buffers;
    if (copiesFrames(layout) && !allocateBuffers(layout, buffers)) {
        return 1;
    }
    // Known before the destination is touched: in place, it is the source.
    const bool inPlace = sameFile(m_source.m_seqFilename, outputPath);
    DestinationFile destinationFile(outputPath);
    std::unique_ptr<FSEQFile> dest;
    if (destinationFile.prepare()) {
        dest = FSEQFile::createFSEQFile(destinationFile.takeStream(), outputPath,
                                        m_settings.targetVersionMajor, m_settings.targetCompression,
                                        m_settings.compressionLevel);
    }
    if (!dest) {
        spdlog::critical("Failed to create FSEQ file (returned nullptr)!");
        return 1;
    }
    dest->setMinorVersion(static_cast<uint8_t>(m_settings.targetVersionMinor & 0xFF));
    auto* v2dest = dynamic_cast<V2FSEQFile*>(dest.get());
    if (v2dest && layout.sparseDestination) {
        v2dest->m_sparseRanges = layout.readRanges;
    }
    // Frames that cannot be read are told here, a line for each stretch,
    // not by the source frame by frame.
    const auto damage = std::make_shared<FrameDamage>();
    FileFastPath::setDamageReport(m_source, damage);
    if (m_settings.decodeAhead) {
        // Every frame is read once, in order: a compressed source decodes
        // its next blocks on worker threads meanwhile, within the read-ahead
        // budget (256 MiB of blocks). The frames, the damage and the lines
        // are those of reading block by block.
        m_source.setUsageHint(1);
    }
    m_source.prepareRead(layout.readRanges, 0);
    dest->copyHeaderFrom(m_source);
    dest->m_seqChannelCount = static_cast<uint32_t>(layout.channelCount);
    if (!dest->writeHeader()) {
        spdlog::critical("Error writing the header of output file: {}", outputPath);
        return 1;
    }
    const auto size = dest->knownSize();
    if (size) {
        // The size is exact: every frame is written, missing ones as zeros.
        // The library has reserved it on the new temporary file already.
        if (!destinationFile.hasRoomFor(*size)) {
            return 1;
        }
    }
    if (!copyFrames(layout, *dest, buffers, *damage)) {
        return 1;
    }
    dest->finalize();
    const bool written = !dest->hasWriteError() && dest->close();
    const int writeError = dest->writeErrorNumber();
    dest.reset();
    if (!written) {
        WriteFailure::report(outputPath, writeError);
        return 1;
    }
    const uint64_t zeroFrames = reportDamage(*damage);
    if (zeroFrames > 0 && inPlace) {
        spdlog::critical("The input file is damaged: {} of its {} frames could not be read whole, "
                         "so it was not replaced",
                         zeroFrames, m_source.m_seqNumPeriods);
        return 1;
    }
    // Every frame has been read by now. Some systems do not replace a file
    // that is open: the source, when it is converted in place.
    m_source.close();
    if (!destinationFile.commit()) {
        return 1;
    }
    if (zeroFrames > 0) {
        spdlog::critical("The input file is damaged: {} of its {} frames could not be read whole; "
                         "what could not be read was written as zeros",
                         zeroFrames, m_source.m_seqNumPeriods);
        return 1;
    }
    return 0;
}

uint64_t ConversionPipeline::reportDamage(const FrameDamage& damage) {
    for (const auto& stretch : damage.stretches()) {
        if (stretch.cause == kPastEnd) {
            spdlog::error("Frames {} to {} of the input file lie past its end ({} frames): they "
                          "are written as zeros",
                          stretch.first, stretch.last,
                          static_cast<uint64_t>(stretch.last) - stretch.first + 1);
        } else {
            spdlog::error("Frames {} to {} of the input file cannot be read whole ({}): what "
                          "cannot be read is written as zeros",
                          stretch.first, stretch.last, stretch.cause);
        }
    }
    return damage.frameCount();
}

bool ConversionPipeline::copiesFrames(const Layout& layout) const {
    // A header alone needs no frame buffer of the size its channels claim;
    // frames of no channels add nothing to an uncompressed destination, so
    // billions of them claimed cost nothing to copy.
    const bool uncompressed =
        m_settings.targetVersionMajor == 1 || m_settings.targetCompression == CompressionType::none;
    return m_source.m_seqNumPeriods > 0 && !(layout.channelCount == 0 && uncompressed);
}

bool ConversionPipeline::allocateBuffers(const Layout& layout, FrameBuffers& buffers) {
    buffers.frame = allocateZeroed(layout.bufferSize);
    if (buffers.frame && layout.packed) {
        buffers.packed = allocateZeroed(layout.channelCount);
    }
    if (!buffers.frame || (layout.packed && !buffers.packed)) {
        spdlog::critical("Failed to allocate a frame buffer of {} bytes",
                         buffers.frame ? layout.channelCount : layout.bufferSize);
        return false;
    }
    return true;
}

// Uncompressed frames lie at fixed places, so a frame whose place is at or
// past the end of the source holds nothing at all; whole: only frames that
// end before it count, not one that the end cuts short.
uint32_t ConversionPipeline::framesBeforeSourceEnd(bool whole) const {
    const uint32_t frames = m_source.m_seqNumPeriods;
    const auto* v2 = dynamic_cast<const V2FSEQFile*>(&m_source);
    const uint64_t frameSize = m_source.m_seqChannelCount;
    if ((v2 && v2->m_compressionType != CompressionType::none) || frameSize == 0) {
        return frames;
    }
    const uint64_t dataOffset = m_source.channelDataOffset();
    const uint64_t fileSize = m_source.fileSize();
    if (fileSize <= dataOffset) {
        return 0;
    }
    const uint64_t present = (fileSize - dataOffset + (whole ? 0 : frameSize - 1)) / frameSize;
    return static_cast<uint32_t>(std::min<uint64_t>(present, frames));
}

bool ConversionPipeline::copyFrames(const Layout& layout, FSEQFile& dest, FrameBuffers& buffers,
                                    FrameDamage& damage) {
    if (!copiesFrames(layout)) {
        return true;
    }
    uint8_t* frameBuffer = buffers.frame.get();
    const uint32_t frames = m_source.m_seqNumPeriods;
    const uint32_t present = framesBeforeSourceEnd();
    const auto limit = static_cast<uint32_t>(std::min<uint64_t>(layout.bufferSize, UINT32_MAX));
    const auto frameSize = static_cast<uint32_t>(layout.channelCount);
    uint32_t i = 0;
    // Frames that an uncompressed source stores whole are read by the
    // destination's workers as they compress them, or copied from file to
    // file within the kernel for an uncompressed destination, not one by
    // one here. A frame the source's end cuts short is read here.
    const uint32_t whole = framesBeforeSourceEnd(true);
    if (m_settings.handOverStoredFrames && !layout.packed && whole > 0) {
        const std::shared_ptr<const StoredFrames> stored = FileFastPath::storedFrames(m_source);
        if (stored) {
            i = FileFastPath::addStoredFrames(dest, 0, whole, stored);
        }
    }
    // A destination that stores frames whole may take each one read straight
    // into its own buffer, which holds nothing of earlier frames: when what
    // it stores of a frame is the frame read here. A sparse destination
    // whose one range covers what it stores, in a larger channel space,
    // lends room for fewer bytes than the frame read here.
    const bool slotHoldsFrame = !layout.packed && dest.m_seqChannelCount == layout.channelCount;
    for (; i < frames && !dest.hasWriteError(); ++i) {
        uint8_t* slot = slotHoldsFrame ? dest.frameSlot(i) : nullptr;
        if (i == present) {
            // The header claims more frames than the file holds; they are
            // kept, as zeros, and reported once instead of frame by frame.
            damage.add(present, frames - present, kPastEnd);
            std::memset(frameBuffer, 0, layout.bufferSize);
        }
        if (i >= present) {
            if (slot) {
                std::memset(slot, 0, frameSize);
            }
        } else if (!(slot ? m_source.readFrameInto(i, slot, frameSize, true)
                          : m_source.readFrameInto(i, frameBuffer, limit))) {
            spdlog::critical("Error reading frame {} of the input file{}", i,
                             ConversionLimits::frameReadCause(m_source));
            return false;
        }
        dest.addFrame(i, slot ? slot : stagedFrame(layout, frameBuffer, buffers.packed.get()));
    }
    return true;
}

const uint8_t* ConversionPipeline::stagedFrame(const Layout& layout, const uint8_t* frame,
                                               uint8_t* packed) {
    if (!layout.packed) {
        return frame;
    }
    uint64_t pos = 0;
    for (const auto& [first, count] : layout.readRanges) {
        std::memcpy(packed + pos, frame + first, count);
        pos += count;
    }
    return packed;
}
