#pragma once

#include "handlers/V2CompressedHandler.h"

#include <cstdint>
#include <memory>

// Channel data as blocks of frames, each block one zstd frame.
//
// The block writer, the sequential reader and the read-ahead (for a caller
// that reads every frame in order) are the base's, with a ZstdBlockCodec and
// a ZstdBlockDecoder.
class V2ZSTDCompressionHandler : public V2CompressedHandler {
  public:
    explicit V2ZSTDCompressionHandler(V2FSEQFile* file,
                                      const sequence_file::detail::HandlerOptions& options = {});
    ~V2ZSTDCompressionHandler() override;

    uint8_t getCompressionType() override { return 1; }
    std::unique_ptr<FSEQFile::FrameData> getFrame(uint32_t frame) override;
    std::string getCompressionName() override { return "Compressed ZSTD"; }

  protected:
    void lastStreamBlockFinished(uint32_t frames) override;
    void reportNotWithinBlock(uint32_t frame, uint32_t first, uint32_t frames) const override;
};
