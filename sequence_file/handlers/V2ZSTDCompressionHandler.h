#pragma once

#include "sequence_file/handlers/HeapBuffer.h"
#include "sequence_file/handlers/V2CompressedHandler.h"
#include "sequence_file/handlers/ZstdBlockCursor.h"
#include "sequence_file/handlers/ZstdDecompressStream.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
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
    // One element of the read-ahead ring.
    struct BlockSlot {
        int32_t block = -1;
        uint32_t firstFrame = 0;
        // 0 free, 1 loaded and queued or being decoded, 2 decoded.
        int32_t state = 0;
        std::vector<uint8_t> compressed;
        std::vector<uint8_t> decoded;
        uint64_t decodedSize = 0;
    };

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
    std::vector<BlockSlot> m_slots;
    std::vector<std::thread> m_workers;
    std::deque<uint32_t> m_queue;
    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_slotChanged;
    bool m_stop = false;
    uint32_t m_nextToLoad = 0;
    uint32_t m_windowStart = 0;
    uint32_t m_lastServed = UINT32_MAX;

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
    // Reading, decode threads.
    void decideBulkRead();
    std::unique_ptr<FSEQFile::FrameData> getFrameBulk(uint32_t frame);
    BlockSlot* acquireBlock(uint32_t block);
    void queueBlockRead(uint32_t block);
    void decodeLoop();
    void stopBulkWorkers();
};
