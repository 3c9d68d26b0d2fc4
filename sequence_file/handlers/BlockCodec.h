#pragma once

#include "handlers/HeapBuffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sequence_file::detail {

// What a compression brings to the block writer of the compressed handlers:
// the level of a block, one-shot compression of a whole block (on a worker,
// with a compressor the worker keeps from block to block), and a stream that
// takes the frames of a block one by one. The writer decides which is used,
// gathers the blocks and writes them in order.
class BlockCodec {
  public:
    // The compression state of one worker, reused across blocks.
    class Compressor {
      public:
        virtual ~Compressor();
    };
    // Takes compressed bytes of the open stream, in order.
    using Sink = std::function<void(const uint8_t*, size_t)>;
    // Lengths of the stored pieces of one frame, in the order the stream is
    // fed them; every frame of a block is laid out alike.
    using FramePieces = std::vector<size_t>;

    virtual ~BlockCodec();

    // configured is the file's m_compressionLevel (-99 for the default).
    virtual int blockLevel(int configured, bool firstBlock) const = 0;

    // One-shot compression. May run on any thread, for different blocks at
    // once, each with a compressor of its own. The block holds whole frames
    // laid out as pieces says; a codec whose output depends on how its input
    // arrives takes them as its stream would, so both give the same bytes.
    // Returns the compressed size, or 0 after a failure (logged); out grows
    // as needed.
    virtual std::unique_ptr<Compressor> newCompressor() const = 0;
    // Memory one worker needs to compress a block of blockBytes at level:
    // its compressor and the output, not counting the block itself.
    virtual uint64_t compressorMemory(int level, uint64_t blockBytes) const = 0;
    virtual size_t compressBlock(Compressor& compressor, const uint8_t* data, size_t size,
                                 const FramePieces& pieces, int level, uint32_t block,
                                 HeapBuffer& out) const = 0;

    // Compression of a block too large for each worker to hold whole: the
    // codec takes the block's input piece by piece from next (which returns
    // 0 once the block is fed) and lets its output grow past what room it
    // has only by what grow grants (false: the block is given up, unlogged).
    // May run on any thread, like compressBlock; its bytes do not depend on
    // how the input is cut. A codec that cannot says so here; the memory a
    // worker holds then is its compressor alone, and a block's output at
    // most outputBound.
    using NextPiece = std::function<size_t(const uint8_t*& piece)>;
    using GrowOutput = std::function<bool(size_t bytes)>;
    virtual bool compressesInPieces() const;
    virtual uint64_t pieceCompressorMemory(int level, uint64_t blockBytes) const;
    virtual uint64_t outputBound(uint64_t blockBytes) const;
    virtual size_t compressPieces(Compressor& compressor, uint64_t blockBytes,
                                  const NextPiece& next, const GrowOutput& grow, int level,
                                  uint32_t block, HeapBuffer& out) const;

    // Streaming, on the thread that drives the file. false after a failure
    // (logged with the block number). blockBytes is what the block will be
    // fed, when the block sizing knows it (kUnknownSize otherwise): a codec
    // that records it in the block then writes the same bytes as its
    // one-shot compression would.
    static constexpr uint64_t kUnknownSize = UINT64_MAX;
    virtual bool beginStream(int level, uint32_t block, uint64_t blockBytes) = 0;
    virtual bool feedStream(const uint8_t* data, size_t size, uint32_t block, const Sink& sink) = 0;
    // After each frame: hands on what the stream has gathered beyond its
    // staging mark, so that writes go out in large pieces.
    virtual void frameFed(const Sink& sink) = 0;
    virtual bool finishStream(uint32_t block, const Sink& sink) = 0;
};

} // namespace sequence_file::detail
