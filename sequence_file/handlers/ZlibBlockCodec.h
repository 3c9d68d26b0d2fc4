#pragma once

#include "handlers/BlockCodec.h"
#include "handlers/HeapBuffer.h"
#include "handlers/ZlibStream.h"

#include <memory>

namespace sequence_file::detail {

// Blocks as zlib streams (the zlib wrapper, its Adler-32 check, default
// window, memory level and strategy).
class ZlibBlockCodec : public BlockCodec {
  public:
    // The deflate level for m_compressionLevel (-99 for the default).
    static int levelFor(int configured);

    int blockLevel(int configured, bool firstBlock) const override;
    std::unique_ptr<Compressor> newCompressor() const override;
    uint64_t compressorMemory(int level, uint64_t blockBytes) const override;
    size_t compressBlock(Compressor& compressor, const uint8_t* data, size_t size,
                         const FramePieces& pieces, int level, uint32_t block,
                         HeapBuffer& out) const override;
    bool beginStream(int level, uint32_t block, uint64_t blockBytes) override;
    bool feedStream(const uint8_t* data, size_t size, uint32_t block, const Sink& sink) override;
    void frameFed(const Sink& sink) override;
    bool finishStream(uint32_t block, const Sink& sink) override;

  private:
    void writeStaged(const Sink& sink);

    std::unique_ptr<ZlibStream> m_stream;
    HeapBuffer m_staging;
};

} // namespace sequence_file::detail
