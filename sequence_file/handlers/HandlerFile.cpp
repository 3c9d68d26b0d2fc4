#include "handlers/HandlerFile.h"

#include "StoredFrames.h"
#include "sequence_file/FileStream.h"
#include "sequence_file/UncompressedFrameData.h"
#include "sequence_file/V2FSEQFile.h"

namespace sequence_file::detail {

HandlerFile::HandlerFile(V2FSEQFile* file) : m_file(file) {}

uint32_t HandlerFile::frameCount() const {
    return m_file->m_seqNumPeriods;
}

uint32_t HandlerFile::channelCount() const {
    return m_file->m_seqChannelCount;
}

uint32_t HandlerFile::frameDataSize() const {
    return m_file->m_frameDataSize;
}

uint64_t HandlerFile::channelDataOffset() const {
    return m_file->m_seqChanDataOffset;
}

int HandlerFile::compressionLevel() const {
    return m_file->m_compressionLevel;
}

int HandlerFile::usageHint() const {
    return m_file->m_usageHint;
}

FrameDamage* HandlerFile::damageReport() const {
    return m_file->damageReport().get();
}

const ChannelRangeList& HandlerFile::sparseRanges() const {
    return m_file->m_sparseRanges;
}

const ChannelRangeList& HandlerFile::readRanges() const {
    return m_file->m_readRanges;
}

const std::vector<VariableHeader>& HandlerFile::variableHeaders() const {
    return m_file->m_variableHeaders;
}

HandlerFile::BlockIndex& HandlerFile::blockIndex() {
    return m_file->m_frameOffsets;
}

const HandlerFile::BlockIndex& HandlerFile::blockIndex() const {
    return m_file->m_frameOffsets;
}

void HandlerFile::write(const void* data, uint64_t length) {
    m_file->write(data, length);
}

uint8_t* HandlerFile::writeRoom(size_t length) {
    return m_file->m_fileStream->isOpen() ? m_file->m_fileStream->writeRoom(length) : nullptr;
}

void HandlerFile::keepWritten(size_t length) {
    m_file->m_fileStream->keepWritten(length);
}

void HandlerFile::seek(uint64_t position) {
    m_file->seek(position);
}

uint64_t HandlerFile::tell() {
    return m_file->tell();
}

uint32_t HandlerFile::copyStoredFrames(uint32_t first, uint32_t count, const StoredFrames& frames) {
    return m_file->copyStoredFrames(first, count, frames);
}

void HandlerFile::markWriteFailed() {
    m_file->markWriteFailed();
}

bool HandlerFile::writeFailed() const {
    return m_file->hasWriteError();
}

bool HandlerFile::seekForReading(uint64_t offset) {
    return m_file->m_fileStream->seek(offset);
}

size_t HandlerFile::read(void* out, size_t length) {
    return m_file->m_fileStream->read(out, length);
}

// Sized for the packed read ranges, which may differ from the channelCount() bytes of a stored
// frame.
std::unique_ptr<UncompressedFrameData> HandlerFile::makeFrameData(uint32_t frame,
                                                                  bool zeroFill) const {
    return m_file->makeFrameData(frame, m_file->m_frameDataSize, m_file->m_readRanges, zeroFill);
}

size_t HandlerFile::readAt(uint64_t offset, void* out, size_t length) {
    return m_file->m_fileStream->readAt(offset, out, length);
}

} // namespace sequence_file::detail
