#pragma once

#include "handlers/HandlerFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class UncompressedFrameData;

namespace sequence_file::detail {

// How a file stores a frame (whole, or the bytes of its sparse ranges one
// after the other) and how a stored frame is laid out for a reader (the read
// ranges, packed). Shared by every handler and by the block writer and
// reader of the compressed ones.
class FrameLayout {
  public:
    explicit FrameLayout(HandlerFile file);

    // Feeds the stored bytes of one frame (the whole frame, or each non-empty
    // sparse range in order) to sink(data, length).
    void forEachStoredPiece(const uint8_t* frame,
                            const std::function<void(const uint8_t*, size_t)>& sink) const;
    // Whether a frame is stored as it is: no sparse ranges, or one that
    // covers every channel.
    bool storesWholeFrames() const;
    // How many bytes from the start of a stored frame copyStoredFrame takes.
    uint64_t usedBytesOfFrame() const;
    // Copies one stored frame into out: whole for a sparse file, else the
    // read ranges that start inside it. Only the first available bytes of
    // the stored frame are there; out keeps its zeros for the rest. Returns
    // how many bytes from the start of out now hold the frame's.
    uint64_t copyStoredFrame(const uint8_t* stored, UncompressedFrameData& out,
                             uint64_t available = UINT64_MAX) const;
    // A zero-filled frame for the read ranges (see HandlerFile::makeFrameData
    // for zeroFill); logs when its buffer is missing.
    std::unique_ptr<UncompressedFrameData> newFrameData(uint32_t frame, bool zeroFill = true) const;

  private:
    HandlerFile m_file;
};

} // namespace sequence_file::detail
