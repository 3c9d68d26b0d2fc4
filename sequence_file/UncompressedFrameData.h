#pragma once

#include "sequence_file/FSEQFile.h"

#include <cstdlib>
#include <memory>

// Frame data held uncompressed: the channels of each range back to back.
class UncompressedFrameData : public FSEQFile::FrameData {
  public:
    // The buffer is zero-filled; it is null when it could not be allocated.
    UncompressedFrameData(uint32_t frame, uint32_t size, const ChannelRangeList& ranges);
    ~UncompressedFrameData() override;

    bool readFrame(uint8_t* buffer, uint32_t maxChannels) override;
    uint8_t* getData() override { return m_data.get(); }
    uint32_t getSize() override { return m_size; }

    struct FreeDeleter {
        void operator()(uint8_t* p) const { std::free(p); }
    };

    uint32_t m_size;
    std::unique_ptr<uint8_t[], FreeDeleter> m_data;
    ChannelRangeList m_ranges;
};
