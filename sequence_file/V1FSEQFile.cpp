#include "sequence_file/V1FSEQFile.h"

#include "ByteOrder.h"
#include "HeaderLayout.h"
#include "LibraryLog.h"
#include "StoredFrames.h"
#include "UncompressedRangeRead.h"
#include "sequence_file/FileStream.h"
#include "sequence_file/UncompressedFrameData.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using sequence_file::detail::FileStream;
using sequence_file::detail::roundTo4;
using sequence_file::detail::StoredFrames;
using sequence_file::detail::UncompressedRangeRead;
using sequence_file::detail::writeU16;
using sequence_file::detail::writeU32;

namespace {
constexpr uint64_t kV1FixedHeader = 28;
// The data offset is stored in 16 bits, which bounds the whole header.
constexpr uint64_t kMaxHeaderLength = 65535;
} // namespace

V1FSEQFile::V1FSEQFile(const std::string& filename) : FSEQFile(filename) {
    m_seqVersionMajor = 1;
    m_seqVersionMinor = 0;
}

V1FSEQFile::V1FSEQFile(const std::string& filename, FileStream stream)
    : FSEQFile(filename, std::move(stream)) {
    m_seqVersionMajor = 1;
    m_seqVersionMinor = 0;
}

V1FSEQFile::V1FSEQFile(const std::string& filename, FileStream stream,
                       const std::vector<uint8_t>& header)
    : FSEQFile(filename, std::move(stream), header) {
    parseVariableHeaders(header, kV1FixedHeader);
    m_seqId = static_cast<uint64_t>(m_fileStream->modificationTime());
}

V1FSEQFile::~V1FSEQFile() = default;

void V1FSEQFile::prepareRead(const ChannelRangeList& ranges, uint32_t startFrame) {
    if (!mayRead()) {
        return;
    }
    m_readRanges = ranges;
    m_frameDataSize = 0;
    for (auto& [first, count] : m_readRanges) {
        if (first >= m_seqChannelCount) {
            count = 0;
        } else if (static_cast<uint64_t>(first) + count > m_seqChannelCount) {
            count = m_seqChannelCount - first;
        }
        m_frameDataSize += count;
    }
    getFrame(startFrame);
}

std::unique_ptr<FSEQFile::FrameData> V1FSEQFile::getFrame(uint32_t frame) {
    if (!mayRead()) {
        return nullptr;
    }
    if (m_readRanges.empty()) {
        prepareRead({{0, m_seqChannelCount}}, frame);
    }
    if (frame >= m_seqNumPeriods) {
        return nullptr;
    }
    // The read fills the frame: it is not zero-filled first, only where the
    // file ends early.
    auto data = makeFrameData(frame, m_frameDataSize, m_readRanges, false);
    if (!data->m_data) {
        LOG_ERROR("Failed to allocate %u bytes of channel data for frame %d", m_frameDataSize,
                  static_cast<int>(frame));
        return data;
    }
    data->clearFrom(readStoredFrame(frame, *data));
    return data;
}

uint64_t V1FSEQFile::readStoredFrame(uint32_t frame, UncompressedFrameData& data) {
    const UncompressedRangeRead read(m_seqChanDataOffset, m_seqChannelCount,
                                     UncompressedRangeRead::Wording::namesFrame, m_damage.get());
    return read.readRanges(
        [this](uint64_t offset, uint8_t* buffer, size_t length) {
            return m_fileStream->readAt(offset, buffer, length);
        },
        frame, m_readRanges, data.m_data.get(), data.m_size);
}

std::unique_ptr<StoredFrames> V1FSEQFile::storedFrames() const {
    if (!readsWholeFrames(m_readRanges) || !m_fileStream->isOpen()) {
        return nullptr;
    }
    return StoredFrames::open(*m_fileStream, m_seqChanDataOffset, m_seqChannelCount,
                              UncompressedRangeRead::Wording::namesFrame, m_damage);
}

uint32_t V1FSEQFile::addStoredFrames(uint32_t first, uint32_t count,
                                     const std::shared_ptr<const StoredFrames>& frames) {
    return takeStoredFrames(first, count, [&](uint32_t frameCount) {
        return frames ? copyStoredFrames(first, frameCount, *frames) : 0;
    });
}

bool V1FSEQFile::writeHeader() {
    return writeHeaderWith([this] { return storeHeader(); });
}

bool V1FSEQFile::storeHeader() {
    uint64_t length = kV1FixedHeader;
    for (const auto& vh : m_variableHeaders) {
        if (vh.data.size() + 4 > kMaxHeaderLength) {
            LOG_ERROR("Variable header %c%c of %llu bytes cannot be stored in a version 1 file",
                      vh.code[0], vh.code[1], static_cast<unsigned long long>(vh.data.size()));
            return false;
        }
        length += vh.data.size() + 4;
    }
    // With one variable header of 5 data bytes the length is 28 + 9 = 37, which rounds to 40.
    // Because of the rounding, 65532 is the largest offset that passes the check below.
    m_seqChanDataOffset = roundTo4(length);
    if (m_seqChanDataOffset > kMaxHeaderLength) {
        LOG_ERROR("Header of %llu bytes cannot be stored in a version 1 file (limit %llu)",
                  static_cast<unsigned long long>(m_seqChanDataOffset),
                  static_cast<unsigned long long>(kMaxHeaderLength));
        return false;
    }
    std::vector<uint8_t> header(m_seqChanDataOffset, 0);
    std::memcpy(header.data(), "PSEQ", 4);
    writeU16(&header[4], static_cast<uint16_t>(m_seqChanDataOffset));
    header[6] = static_cast<uint8_t>(m_seqVersionMinor);
    header[7] = static_cast<uint8_t>(m_seqVersionMajor);
    writeU16(&header[8], static_cast<uint16_t>(kV1FixedHeader));
    writeU32(&header[10], m_seqChannelCount);
    writeU32(&header[14], m_seqNumPeriods);
    header[18] = static_cast<uint8_t>(m_seqStepTime);
    header[24] = 1;
    header[25] = 2;
    uint64_t pos = kV1FixedHeader;
    for (const auto& vh : m_variableHeaders) {
        pos = putInlineVariableHeader(header, pos, vh);
    }
    writeFinishedHeader(header, pos, "Setup for writing v1 FSEQ");
    return true;
}

void V1FSEQFile::addFrame(uint32_t frame, const uint8_t* data) {
    if (!mayAddFrame(frame, data)) {
        return;
    }
    guardWriting("adding a frame", [&] { write(data, m_seqChannelCount); });
    framesAdded(1);
}

void V1FSEQFile::finalize() {
    if (!mayFinalize()) {
        return;
    }
    guardWriting("finishing the file", [&] { FSEQFile::finalize(); });
}
