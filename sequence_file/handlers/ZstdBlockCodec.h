#pragma once

#include "handlers/BlockCodec.h"
#include "handlers/ZstdCompressContext.h"

#include <memory>
#include <zstd.h>

namespace sequence_file::detail {

// Blocks as zstd frames, each with zstd's checksum of its content, so that a
// changed byte is found on reading even where it still decodes. The stream
// uses zstd's own workers from the process-wide pool.
class ZstdBlockCodec : public BlockCodec {
  public:
    explicit ZstdBlockCodec(unsigned hardwareThreads);

    // The zstd level of a block; libraryVersion as ZSTD_versionNumber gives it.
    static int levelFor(int configured, bool firstBlock, unsigned libraryVersion);

    int blockLevel(int configured, bool firstBlock) const override;
    std::unique_ptr<Compressor> newCompressor() const override;
    uint64_t compressorMemory(int level, uint64_t blockBytes) const override;
    size_t compressBlock(Compressor& compressor, const uint8_t* data, size_t size,
                         const FramePieces& pieces, int level, uint32_t block,
                         HeapBuffer& out) const override;
    bool compressesInPieces() const override;
    uint64_t pieceCompressorMemory(int level, uint64_t blockBytes) const override;
    uint64_t outputBound(uint64_t blockBytes) const override;
    size_t compressPieces(Compressor& compressor, uint64_t blockBytes, const NextPiece& next,
                          const GrowOutput& grow, int level, uint32_t block,
                          HeapBuffer& out) const override;
    bool beginStream(int level, uint32_t block, uint64_t blockBytes) override;
    bool feedStream(const uint8_t* data, size_t size, uint32_t block, const Sink& sink) override;
    void frameFed(const Sink& sink) override;
    bool finishStream(uint32_t block, const Sink& sink) override;

  private:
    void flushStaging(size_t above, const Sink& sink);

    unsigned m_hardwareThreads;
    // Created by the first beginStream and reused by later ones, as m_staging is.
    std::unique_ptr<ZstdCompressContext> m_cctx;
    HeapBuffer m_staging;
    // pos counts the staged bytes not yet given to the sink.
    ZSTD_outBuffer m_out{nullptr, 0, 0};
};

} // namespace sequence_file::detail
