#pragma once

#include "sequence_file/handlers/ReadAheadRing.h"
#include "sequence_file/handlers/SpareObjects.h"
#include "sequence_file/handlers/V2CompressedHandler.h"
#include "sequence_file/handlers/ZstdBlockDecoder.h"

#include <cstdint>
#include <memory>
#include <vector>

// Channel data as blocks of frames, each block one zstd frame.
//
// The block writer and the sequential reader are the base's, with a
// ZstdBlockCodec and a ZstdBlockDecoder. For a caller that reads every frame
// in order, blocks are decoded ahead on decode workers into a ReadAheadRing.
class V2ZSTDCompressionHandler : public V2CompressedHandler {
  public:
    explicit V2ZSTDCompressionHandler(V2FSEQFile* file, const HandlerOptions& options = {});
    ~V2ZSTDCompressionHandler() override;

    uint8_t getCompressionType() override { return 1; }
    std::unique_ptr<FSEQFile::FrameData> getFrame(uint32_t frame) override;
    std::string getCompressionName() override { return "Compressed ZSTD"; }
    Statistics statistics() const override;

    // Decode threads for bulk reading with slots of bytesPerSlot bytes; 0
    // when the slots would not fit the read-ahead budget.
    static int bulkWorkerCount(unsigned hardwareThreads, uint64_t bytesPerSlot);

  protected:
    void lastStreamBlockFinished(uint32_t frames) override;
    void reportNotWithinBlock(uint32_t frame, uint32_t first, uint32_t frames) const override;

  private:
    // Reading ahead: the ring, and the decoders of the decodes that run.
    void decideBulkRead();
    std::unique_ptr<FSEQFile::FrameData> getFrameBulk(uint32_t frame);
    void loadSlot(uint32_t block, ReadAheadRing::Slot& slot);
    void decodeSlot(ReadAheadRing::Slot& slot);
    void decodeSlotWith(ZstdBlockDecoder& decoder, ReadAheadRing::Slot& slot);

    bool m_bulkDecided = false;
    int32_t m_bulkWorkers = 0;
    SpareObjects<ZstdBlockDecoder> m_decoders;
    // Last, so that its workers stop before the decompressors go away.
    std::unique_ptr<ReadAheadRing> m_ring;
};
