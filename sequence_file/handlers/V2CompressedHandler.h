#pragma once

#include "sequence_file/handlers/V2Handler.h"

// Common base of the block-compressing handlers: block sizing, the block
// rules, the block-table rewrite at finalisation and the block lookup.
class V2CompressedHandler : public V2Handler {
  public:
    explicit V2CompressedHandler(V2FSEQFile* file);
    ~V2CompressedHandler() override;

    uint32_t computeMaxBlocks(int maxBlocks = 255) override;
    void finalize() override;

    uint32_t m_framesPerBlock = 0;
    uint32_t m_framesInBlock = 0;
    uint32_t m_curBlock = 99999;
    uint32_t m_maxBlocks = 0;
};
