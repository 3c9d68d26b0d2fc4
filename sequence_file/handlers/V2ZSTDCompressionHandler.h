#pragma once

#include "sequence_file/handlers/HeapBuffer.h"
#include "sequence_file/handlers/ReadAheadRing.h"
#include "sequence_file/handlers/V2CompressedHandler.h"
#include "sequence_file/handlers/ZstdBlockCursor.h"
#include "sequence_file/handlers/ZstdDecompressStream.h"

#include <cstdint>
#include <memory>
#include <vector>
#include <zstd.h>

// Channel data as blocks of frames, each block one zstd frame.
//
// Writing is the block writer of the base with a ZstdBlockCodec. Reading:
// one block at a time, decoded only as far as asked, or, for a caller that
// reads every frame in order, blocks decoded ahead on decode threads into a
// ring of slots.
class V2ZSTDCompressionHandler : public V2CompressedHandler {
  public:
    explicit V2ZSTDCompressionHandler(V2FSEQFile* file);
    // hardwareThreads stands for the machine's count: it chooses the writing
    // mode and bounds the blocks in flight and the decode threads.
    // maxParallelBlock stands for kMaxParallelBlock, maxBlockLength for
    // kMaxBlockLength.
    V2ZSTDCompressionHandler(V2FSEQFile* file, unsigned hardwareThreads,
                             uint64_t maxParallelBlock = kMaxParallelBlock,
                             uint64_t maxBlockLength = kMaxBlockLength);
    ~V2ZSTDCompressionHandler() override;

    uint8_t getCompressionType() override { return 1; }
    std::unique_ptr<FSEQFile::FrameData> getFrame(uint32_t frame) override;
    std::string getCompressionName() override { return "Compressed ZSTD"; }
    Statistics statistics() const override;

    // The zstd level of a block: configured is m_compressionLevel (-99 for
    // the default), libraryVersion as ZSTD_versionNumber gives it.
    static int blockLevel(int configured, bool firstBlock, unsigned libraryVersion);
    // Decode threads for bulk reading with slots of bytesPerSlot bytes; 0
    // when the slots would not fit the read-ahead budget.
    static int bulkWorkerCount(unsigned hardwareThreads, uint64_t bytesPerSlot);

    // Sequential reading.
    std::unique_ptr<ZstdDecompressStream> m_dstream;
    ZSTD_outBuffer m_outBuffer{nullptr, 0, 0};
    ZSTD_inBuffer m_inBuffer{nullptr, 0, 0};
    uint64_t m_decodedBlockSize = 0;
    // Bytes of the decoded block actually held: no more than the block's
    // compressed bytes can decode to. Frames beyond are zeros.
    uint64_t m_decodedCapacity = 0;
    uint32_t m_blockFrameCount = 0;
    uint32_t m_framesDecoded = 0;
    // Where the loaded block's data turned out damaged (UINT64_MAX: nowhere
    // yet), kept when the window makes the block decode again.
    uint64_t m_damagedFrom = UINT64_MAX;

    // Bulk reading.
    bool m_bulkDecided = false;
    int32_t m_bulkWorkers = 0;

  protected:
    void lastStreamBlockFinished(uint32_t frames) override;

  private:
    HeapBuffer m_compressedBlock;
    HeapBuffer m_decodedBlock;

    // Reading, one block at a time.
    std::unique_ptr<FSEQFile::FrameData> getFrameSequential(uint32_t frame);
    bool loadBlock(uint32_t frame);
    void decodeThrough(uint32_t relative, uint64_t need);
    // The loaded block's decoder over its window.
    ZstdBlockCursor readingCursor();
    void markDamagedFromHere();
    void moveHeldPast(uint64_t need);
    // Reading ahead: the ring, and one decompressor per decode worker.
    void decideBulkRead();
    std::unique_ptr<FSEQFile::FrameData> getFrameBulk(uint32_t frame);
    void loadSlot(uint32_t block, ReadAheadRing::Slot& slot);
    void decodeSlot(size_t worker, ReadAheadRing::Slot& slot);

    std::vector<std::unique_ptr<ZstdDecompressStream>> m_decoders;
    // Last, so that its workers stop before the decompressors go away.
    std::unique_ptr<ReadAheadRing> m_ring;
};
