#pragma once

#include "UncompressedRangeRead.h"

#include <cstdint>
#include <memory>

namespace sequence_file::detail {

class FileStream;
class FrameDamage;

// The frames of an uncompressed file, stored whole one after another from
// a fixed offset, read through a file handle of their own with positioned
// reads: any number of threads may read them at once, and they stay
// readable after the file object they came from is gone. A writer that
// compresses on worker threads reads them there, so that the caller's
// thread does not copy every frame.
class StoredFrames {
  public:
    // Null where the stream has no file of its own for threads to share,
    // or when the file cannot be opened again. wording: that of the file's
    // own messages for a short read. damage: where frames read short go
    // instead of the log, as for the file.
    static std::unique_ptr<StoredFrames> open(const FileStream& stream, uint64_t dataOffset,
                                              uint32_t frameSize,
                                              UncompressedRangeRead::Wording wording,
                                              std::shared_ptr<FrameDamage> damage = nullptr);
    ~StoredFrames();
    StoredFrames(const StoredFrames&) = delete;
    StoredFrames& operator=(const StoredFrames&) = delete;

    uint32_t frameSize() const { return m_frameSize; }

    // Reads count frames from first into buffer (count * frameSize bytes)
    // as the file's own reader reads them one by one: what the file does not
    // hold reads as zeros, and each frame it cuts short is logged.
    void read(uint32_t first, uint32_t count, uint8_t* buffer) const;
    // Copies count frames from first to the write position of destination
    // within the kernel, where it copies between the two files; returns the
    // frames copied whole, after which destination stands. The frames not
    // copied are the caller's to read and write, with their messages.
    uint32_t copyTo(FileStream& destination, uint32_t first, uint32_t count) const;

  private:
    StoredFrames(std::intptr_t handle, uint64_t dataOffset, uint32_t frameSize,
                 UncompressedRangeRead::Wording wording, std::shared_ptr<FrameDamage> damage);
    // One frame on its own, after a read of several came back short.
    void readOne(uint32_t frame, uint8_t* buffer) const;

    // A descriptor or handle of its own, for positioned reads only.
    const std::intptr_t m_handle;
    const uint64_t m_dataOffset;
    const uint32_t m_frameSize;
    const std::shared_ptr<FrameDamage> m_damage;
    // A frame read short is read and reported as the file reads it.
    const UncompressedRangeRead m_read;
};

} // namespace sequence_file::detail
