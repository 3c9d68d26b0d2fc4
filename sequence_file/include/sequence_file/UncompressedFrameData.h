#pragma once

#include "sequence_file/FSEQFile.h"

#include <cstdlib>
#include <memory>

// Frame data held uncompressed: the channels of each range back to back.
class UncompressedFrameData : public FSEQFile::FrameData {
  public:
    // The buffer is zero-filled; it is null when it could not be allocated.
    UncompressedFrameData(uint32_t frame, uint32_t size, const ChannelRangeList& ranges);
    // The frame is laid out in the caller's buffer of at least size bytes,
    // which outlives it. Its first size bytes are zero-filled here, or, for a
    // reader that writes them itself, by clearFrom once it has.
    UncompressedFrameData(uint32_t frame, uint32_t size, const ChannelRangeList& ranges,
                          uint8_t* borrowed, bool zeroFill);
    ~UncompressedFrameData() override;

    bool readFrame(uint8_t* buffer, uint32_t maxChannels) override;
    uint8_t* getData() override { return m_data.get(); }
    uint32_t getSize() override { return m_size; }
    // Zero-fills the bytes from end on that a reader left unwritten in a
    // borrowed buffer it was given unfilled; nothing otherwise.
    void clearFrom(uint64_t end);

    struct FreeDeleter {
        FreeDeleter() : owned(true) {}
        explicit FreeDeleter(bool owns) : owned(owns) {}
        bool owned;
        void operator()(uint8_t* p) const {
            if (owned) {
                std::free(p);
            }
        }
    };

    uint32_t m_size;
    std::unique_ptr<uint8_t[], FreeDeleter> m_data;
    ChannelRangeList m_ranges;

  private:
    bool m_unfilled = false;
};
