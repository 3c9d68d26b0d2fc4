#pragma once

#include "handlers/V2CompressedHandler.h"

#include <cstdint>
#include <string>

// Channel data as blocks of frames, each block one zlib stream: the block
// writer and the reader of the base with a ZlibBlockCodec and a
// ZlibBlockDecoder. A block is inflated whole when it fits the decoded
// window, else through the window as it is needed. A caller that reads in
// order and set a damage report gets the blocks ahead decoded on workers:
// its frames and reports are those of reading block by block.
class V2ZLIBCompressionHandler : public V2CompressedHandler {
  public:
    explicit V2ZLIBCompressionHandler(V2FSEQFile* file,
                                      const sequence_file::detail::HandlerOptions& options = {});
    ~V2ZLIBCompressionHandler() override;

    uint8_t getCompressionType() override { return 2; }
    std::string getCompressionName() override { return "Compressed ZLIB"; }

  protected:
    void reportNotWithinBlock(uint32_t frame, uint32_t first, uint32_t frames) const override;
};
