#pragma once

#include "sequence_file/handlers/V2CompressedHandler.h"

// Channel data as blocks of frames, each block one zlib stream.
class V2ZLIBCompressionHandler : public V2CompressedHandler {
  public:
    explicit V2ZLIBCompressionHandler(V2FSEQFile* file);
    ~V2ZLIBCompressionHandler() override;

    uint8_t getCompressionType() override { return 2; }
    std::unique_ptr<FSEQFile::FrameData> getFrame(uint32_t frame) override;
    void addFrame(uint32_t frame, const uint8_t* data) override;
    std::string getCompressionName() override { return "Compressed ZLIB"; }
    void finalize() override;
};
