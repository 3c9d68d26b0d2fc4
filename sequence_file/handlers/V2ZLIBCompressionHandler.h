#pragma once

#include "sequence_file/handlers/HeapBuffer.h"
#include "sequence_file/handlers/V2CompressedHandler.h"
#include "sequence_file/handlers/ZlibStream.h"

#include <cstdint>
#include <memory>
#include <zlib.h>

// Channel data as blocks of frames, each block one zlib stream. Writing is
// the block writer of the base with a ZlibBlockCodec; reading takes a whole
// block at a time, or a block larger than the decoded window as it is needed.
class V2ZLIBCompressionHandler : public V2CompressedHandler {
  public:
    explicit V2ZLIBCompressionHandler(V2FSEQFile* file);
    // hardwareThreads stands for the machine's count, maxParallelBlock for
    // kMaxParallelBlock, maxBlockLength for kMaxBlockLength.
    V2ZLIBCompressionHandler(V2FSEQFile* file, unsigned hardwareThreads,
                             uint64_t maxParallelBlock = kMaxParallelBlock,
                             uint64_t maxBlockLength = kMaxBlockLength);
    ~V2ZLIBCompressionHandler() override;

    uint8_t getCompressionType() override { return 2; }
    std::unique_ptr<FSEQFile::FrameData> getFrame(uint32_t frame) override;
    std::string getCompressionName() override { return "Compressed ZLIB"; }

    // The deflate level for m_compressionLevel (-99 for the default).
    static int blockLevel(int configured);
    // Inflates in into out as far as the data goes (stopping at the end of
    // the stream or at damage), handing zlib at most piece bytes of either at
    // a time, since its counts are 32 bits; returns the bytes produced and
    // sets result, when given, to inflate's last code.
    static uint64_t inflateInPieces(z_stream* zs, const uint8_t* in, uint64_t inSize, uint8_t* out,
                                    uint64_t outSize, uint64_t piece = UINT32_MAX,
                                    int* result = nullptr);

    // The loaded block, decoded.
    HeapBuffer m_buffer;
    uint64_t m_bufferSize = 0;
    // Bytes of the decoded block actually held: no more than its compressed
    // bytes can inflate to. Frames beyond are zeros.
    uint64_t m_bufferCapacity = 0;
    HeapBuffer m_compressedData;

  private:
    void loadBlock(uint32_t frame);
    bool windowed() const { return m_heldBytes < m_bufferCapacity; }
    void inflateThrough(uint64_t need);
    // Reports an inflate code that means damage, once per visit of a block.
    void reportInflate(int result, uint64_t position);

    // Inflating a block through the window.
    std::unique_ptr<ZlibStream> m_inflater;
    uint64_t m_inputSize = 0;
    uint64_t m_inputGiven = 0;
    uint64_t m_heldFilled = 0;
    bool m_inflateDone = false;
    bool m_damageReported = false;
};
