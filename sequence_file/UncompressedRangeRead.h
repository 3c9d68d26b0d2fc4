#pragma once

#include "sequence_file/ChannelRange.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sequence_file::detail {

class FrameDamage;

// Reads channel ranges of frames stored uncompressed, one after another
// from a fixed offset, and tells what a file cut short lacks: in a damage
// report when there is one (one entry per frame, from the bytes it holds),
// else in the log. Version-1 and version-2 files, and the stored frames
// that worker threads read, all read and report through it, so a frame
// reads alike whichever way it is read.
class UncompressedRangeRead {
  public:
    // The log lines of a version-1 file name the frame; a version-2 file's do not.
    enum class Wording { namesFrame, plain };
    // Reads length bytes at offset into buffer; returns how many it got.
    using ReadAt = std::function<size_t(uint64_t offset, uint8_t* buffer, size_t length)>;

    UncompressedRangeRead(uint64_t dataOffset, uint32_t frameSize, Wording wording,
                          FrameDamage* damage);

    // The ranges of the frame that start within it, back to back into out
    // (outSize bytes; ranges that would not fit are not read). Returns how
    // many bytes from out's start hold what was read; the rest is the
    // caller's to clear.
    uint64_t readRanges(const ReadAt& readAt, uint32_t frame, const ChannelRangeList& ranges,
                        uint8_t* out, uint64_t outSize) const;
    // The whole frame into out (frameSize bytes); what the file does not
    // hold reads as zeros.
    void readWhole(const ReadAt& readAt, uint32_t frame, uint8_t* out) const;

  private:
    void reportSeekBeyondReach(uint32_t frame, uint64_t offset) const;
    void reportShortRange(uint32_t frame, uint64_t needed, uint64_t got) const;

    const uint64_t m_dataOffset;
    const uint32_t m_frameSize;
    const Wording m_wording;
    FrameDamage* const m_damage;
};

} // namespace sequence_file::detail
