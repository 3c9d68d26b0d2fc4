#pragma once

#include "sequence_file/handlers/V2NoneCompressionHandler.h"

// Stands in for a compressing handler when the header writer is tested: it
// claims compression type 1 and reserves a chosen number of block slots.
class ReservingHandler : public V2NoneCompressionHandler {
  public:
    ReservingHandler(V2FSEQFile* file, uint32_t blocks);

    uint8_t getCompressionType() override { return 1; }
    uint32_t computeMaxBlocks(int maxBlocks = 255) override;

    uint32_t m_blocks;
    // The limits the file asked with, in order.
    std::vector<int> m_limits;
};
