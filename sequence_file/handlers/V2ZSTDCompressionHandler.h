#pragma once

#include "sequence_file/handlers/V2CompressedHandler.h"

// Channel data as blocks of frames, each block one zstd frame.
class V2ZSTDCompressionHandler : public V2CompressedHandler {
  public:
    explicit V2ZSTDCompressionHandler(V2FSEQFile* file);
    ~V2ZSTDCompressionHandler() override;

    uint8_t getCompressionType() override { return 1; }
    std::unique_ptr<FSEQFile::FrameData> getFrame(uint32_t frame) override;
    void addFrame(uint32_t frame, const uint8_t* data) override;
    std::string getCompressionName() override { return "Compressed ZSTD"; }
    void finalize() override;
};
