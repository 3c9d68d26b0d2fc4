#pragma once

#include "handlers/V2Handler.h"

// Uncompressed channel data: frames back to back, read in place.
class V2NoneCompressionHandler : public V2Handler {
  public:
    explicit V2NoneCompressionHandler(V2FSEQFile* file,
                                      const sequence_file::detail::HandlerOptions& options = {});
    ~V2NoneCompressionHandler() override;

    uint8_t getCompressionType() override { return 0; }
    std::unique_ptr<FSEQFile::FrameData> getFrame(uint32_t frame) override;
    void addFrame(uint32_t frame, const uint8_t* data) override;
    uint8_t* frameSlot(uint32_t frame) override;
    uint32_t addStoredFrames(
        uint32_t first, uint32_t count,
        const std::shared_ptr<const sequence_file::detail::StoredFrames>& frames) override;
    std::string getCompressionName() override { return "No Compression"; }
    void prepareRead(uint32_t startFrame) override;

  private:
    // Reads the frame's stored bytes into data; returns how many bytes from
    // its start hold what was read.
    uint64_t readStoredFrame(uint32_t frame, UncompressedFrameData& data);

    // The room frameSlot gave in the stream's own buffer, until addFrame.
    uint8_t* m_slot = nullptr;
};
