#pragma once

#include "handlers/BlockDecoder.h"
#include "handlers/ZstdDecompressStream.h"

#include <memory>
#include <zstd.h>

namespace sequence_file::detail {

// Decodes a block of one or more zstd frames one after the other.
class ZstdBlockDecoder : public BlockDecoder {
  public:
    uint64_t decodableBound(const uint8_t* data, size_t size) const override;
    // What any size compressed bytes of zstd can decode to, unseen.
    static uint64_t decodableLimit(uint64_t size);
    bool restart(const uint8_t* data, size_t size) override;
    Step decode(uint8_t* out, size_t room) override;
    // Reads what follows the frames: the end of the zstd frame and its
    // content checksum, which zstd verifies as it reads it.
    const char* finish(uint64_t frameBytes) override;
    void allocationFailed(bool compressed) override;
    std::unique_ptr<BlockDecoder> another() const override;
    uint64_t unseenBound(uint64_t size) const override;

  private:
    // One call of zstd's streaming decoder into out; its result.
    size_t decodeInto(uint8_t* out, size_t room, size_t& produced);

    std::unique_ptr<ZstdDecompressStream> m_stream;
    ZSTD_inBuffer m_in{nullptr, 0, 0};
    // The last call ended a zstd frame and handed out all of it.
    bool m_frameEnded = false;
};

} // namespace sequence_file::detail
