#pragma once

#include "handlers/BlockDecoder.h"
#include "handlers/ZlibStream.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sequence_file::detail {

// Inflates a block that is one zlib stream, a whole block at once when it
// fits the reader's window.
class ZlibBlockDecoder : public BlockDecoder {
  public:
    uint64_t decodableBound(const uint8_t* data, size_t size) const override;
    bool restart(const uint8_t* data, size_t size) override;
    Step decode(uint8_t* out, size_t room) override;
    const char* finish(uint64_t frameBytes) override;
    bool decodesWholeBlocks() const override { return true; }
    std::unique_ptr<BlockDecoder> another() const override;
    uint64_t unseenBound(uint64_t size) const override;

  private:
    // zlib counts in 32 bits: input goes in pieces.
    void feed();
    const char* cause(int result);

    ZlibStream m_stream;
    bool m_begun = false;
    bool m_ended = false;
    const uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
    uint64_t m_given = 0;
};

} // namespace sequence_file::detail
