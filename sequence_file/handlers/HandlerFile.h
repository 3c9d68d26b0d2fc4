#pragma once

#include "sequence_file/ChannelRange.h"
#include "sequence_file/VariableHeader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class UncompressedFrameData;
class V2FSEQFile;

namespace sequence_file::detail {

class FrameDamage;
class StoredFrames;

// What a handler sees of its file: the layout of the channel data, the block
// index it keeps, the variable headers whose extended data it appends, and
// reading and writing at a position. The only place in the handlers that
// knows the file's fields.
class HandlerFile {
  public:
    using BlockIndex = std::vector<std::pair<uint32_t, uint64_t>>;

    explicit HandlerFile(V2FSEQFile* file);

    explicit operator bool() const { return m_file != nullptr; }

    uint32_t frameCount() const;
    uint32_t channelCount() const;
    // Bytes of a frame as handed to a reader (the read ranges, packed).
    uint32_t frameDataSize() const;
    uint64_t channelDataOffset() const;
    // The configured level; -99 for the default.
    int compressionLevel() const;
    // 1 when the caller reads every frame in order.
    int usageHint() const;
    // Where frames that cannot be read whole go instead of the log; null:
    // they are logged.
    FrameDamage* damageReport() const;
    const ChannelRangeList& sparseRanges() const;
    const ChannelRangeList& readRanges() const;
    const std::vector<VariableHeader>& variableHeaders() const;
    // (first frame, file offset) of each block; read from the header, or
    // built by the writer.
    BlockIndex& blockIndex();
    const BlockIndex& blockIndex() const;

    // The frame data getFrame hands out, for the read ranges: zero-filled,
    // or with zeroFill false left for the reader to fill or clear when it
    // lies in the caller's buffer (FSEQFile::makeFrameData); null buffer
    // when it could not be allocated.
    std::unique_ptr<UncompressedFrameData> makeFrameData(uint32_t frame,
                                                         bool zeroFill = true) const;

    // Writing, at the write position.
    void write(const void* data, uint64_t length);
    // Room for length bytes at the write position, filled in place and then
    // written by keepWritten without a copy; null when the file has none.
    uint8_t* writeRoom(size_t length);
    void keepWritten(size_t length);
    void seek(uint64_t position);
    uint64_t tell();
    // FSEQFile::copyStoredFrames.
    uint32_t copyStoredFrames(uint32_t first, uint32_t count, const StoredFrames& frames);
    // The file cannot be complete (a block was lost): close() reports it.
    void markWriteFailed();
    // Something written to the file so far was lost.
    bool writeFailed() const;

    // Reading: positions the stream (false when it cannot be), then reads
    // up to length bytes; readAt reads at a position without moving the
    // stream (0 bytes when nothing can be read there).
    bool seekForReading(uint64_t offset);
    size_t read(void* out, size_t length);
    size_t readAt(uint64_t offset, void* out, size_t length);

  private:
    V2FSEQFile* m_file;
};

} // namespace sequence_file::detail
