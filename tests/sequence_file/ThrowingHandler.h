#pragma once

#include "sequence_file/handlers/V2NoneCompressionHandler.h"

// A handler whose frame reads throw something that is not a std::exception.
class ThrowingHandler : public V2NoneCompressionHandler {
  public:
    explicit ThrowingHandler(V2FSEQFile* file);

    std::unique_ptr<FSEQFile::FrameData> getFrame(uint32_t frame) override;
    // Reads nothing ahead, so only getFrame throws.
    void prepareRead(uint32_t startFrame) override;
};
