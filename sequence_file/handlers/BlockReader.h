#pragma once

#include "handlers/BlockDecoder.h"
#include "handlers/DecodeCursor.h"
#include "handlers/FrameLayout.h"
#include "handlers/HandlerFile.h"
#include "handlers/HandlerOptions.h"
#include "handlers/HeapBuffer.h"
#include "handlers/ReadAheadRing.h"
#include "handlers/SpareObjects.h"
#include "sequence_file/FSEQFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class UncompressedFrameData;

namespace sequence_file::detail {

// Reads the frames of a compressed file's blocks: the block lookup, the
// sequential reader and the read-ahead.
//
// The sequential reader loads one block at a time and decodes it forward
// through a window of at most the options' decoded window, as far as frames
// are asked for, finding and reporting damage. For a caller that declared it
// reads every frame in order, the blocks ahead are decoded on the process's
// workers through a ReadAheadRing, each found damaged as the sequential
// reader finds it. What is the compression's own comes from its
// BlockDecoder.
class BlockReader {
  public:
    // Where one block of a file lies and how many frames it holds.
    struct BlockExtent {
        uint32_t firstFrame = 0;
        uint32_t frameCount = 0;
        uint64_t offset = 0;
        uint64_t length = 0;
    };
    // Reports a frame that the loaded block (of frames frames from first)
    // does not hold, in the handler's words.
    using NotWithinBlock = std::function<void(uint32_t frame, uint32_t first, uint32_t frames)>;
    // Whom the read-ahead serves: any caller that reads in order, or only
    // one that set a damage report. Without one, damage is told in log
    // lines, and those of the read-ahead are its own.
    enum class ReadAhead { always, withDamageReport };

    // curBlock is the handler's number of the loaded block.
    BlockReader(HandlerFile file, std::unique_ptr<BlockDecoder> decoder,
                const HandlerOptions& options, uint32_t& curBlock, NotWithinBlock notWithinBlock,
                ReadAhead readAhead);
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // Whether block curBlock, as loaded, holds the frame.
    bool loadedBlockServes(uint32_t frame) const;
    // The block holding the frame, by a scan from block start; never past the last block.
    uint32_t findBlock(uint32_t frame, uint32_t start = 0) const;
    // Extent of block b of the index (frames clipped at the frame count).
    BlockExtent blockExtent(uint32_t block) const;

    // The frame through the sequential reader.
    std::unique_ptr<FSEQFile::FrameData> readSequential(uint32_t frame);
    // Whether frames come from blocks decoded ahead on workers: for a caller
    // that declared it reads every frame in order, with a codec whose
    // decoded size can be bounded unseen, within the read-ahead budget.
    // Decided at the first frame.
    bool readsAhead();
    std::unique_ptr<FSEQFile::FrameData> readAhead(uint32_t frame);
    // Decode threads for bulk reading with slots of bytesPerSlot bytes; 0
    // when the slots would not fit the read-ahead budget.
    static int bulkWorkerCount(unsigned hardwareThreads, uint64_t bytesPerSlot);

    // Blocks read from the file, and decoded bytes produced by the
    // sequential reader.
    uint64_t blocksRead() const { return m_blocksRead; }
    uint64_t bytesDecoded() const { return m_bytesDecoded; }
    // Decoded bytes of the loaded block held at once.
    uint64_t heldBytes() const { return m_heldBytes; }
    // Decode threads and slots of the ring (0: sequential).
    uint64_t readAheadThreads() const { return m_ring ? m_ring->threadCount() : 0; }
    uint64_t readAheadSlots() const { return m_ring ? m_ring->slotCount() : 0; }

  private:
    // Lays the frame out in data from the loaded block, decoding on as far
    // as it needs; returns how many bytes from data's start hold the frame.
    uint64_t fillFromBlock(uint32_t frame, UncompressedFrameData& data);
    // Copies the frame that starts at byte start of a decoded block of which
    // only capacity bytes are held; bytes beyond them read as zeros.
    // Returns how many bytes from the start of out hold the frame's.
    uint64_t copyFrameFromBlock(const uint8_t* block, uint64_t capacity, uint64_t start,
                                UncompressedFrameData& out) const;
    // Bytes of a decoded block of capacity bytes to hold at once: all of
    // them, or for a block larger than the decoded window as many whole
    // frames as fit it (at least one).
    uint64_t heldBytesFor(uint64_t capacity) const;
    // Logs damage that begins at byte position of the decoded block
    // curBlock, naming the frame it lies in; cause is the codec's word.
    // With a damage report, the frames from there on go to it instead.
    void reportDamage(uint64_t position, const char* cause);
    bool loadBlock(uint32_t frame);
    void decodeThrough(uint32_t relative, uint64_t need);
    DecodeCursor readingCursor();
    void markDamagedFromHere();
    void moveHeldPast(uint64_t need);
    // The loaded block's decoded bytes from position on are not its own, for
    // cause: the first known cause found in the block stands, a cause that
    // is only presumed (known false) until a known one is found.
    void shortFrom(uint64_t position, std::string cause, bool known = true);
    // Its data ends at byte position of the decoded block.
    void endsAt(uint64_t position, bool known = true);
    // Reading ahead.
    void decideBulkRead();
    void loadSlot(uint32_t block, ReadAheadRing::Slot& slot);
    void decodeSlot(ReadAheadRing::Slot& slot);
    void decodeSlotWith(BlockDecoder& decoder, ReadAheadRing::Slot& slot);

    HandlerFile m_file;
    FrameLayout m_layout;
    uint32_t& m_curBlock;
    NotWithinBlock m_notWithinBlock;
    const unsigned m_hardwareThreads;
    const ReadAhead m_readAhead;
    const uint64_t m_maxDecodedWindow;
    uint64_t m_blocksRead = 0;
    uint64_t m_bytesDecoded = 0;
    // The decoded bytes held while reading: those of the loaded block from
    // m_heldFrom on. A larger block is decoded through a window of whole
    // frames that moves forward; frames it has passed are decoded again from
    // the block's start when asked for.
    uint64_t m_heldFrom = 0;
    uint64_t m_heldBytes = 0;
    // Sequential reading: the loaded block, its decoded window (filled up
    // to m_filled), and where its data turned out damaged (UINT64_MAX:
    // nowhere yet), kept when the window makes the block decode again.
    std::unique_ptr<BlockDecoder> m_decoder;
    HeapBuffer m_compressedBlock;
    size_t m_compressedSize = 0;
    HeapBuffer m_decodedBlock;
    uint64_t m_filled = 0;
    uint64_t m_decodedBlockSize = 0;
    // Bytes of the decoded block that can be there: no more than its
    // compressed bytes can decode to. Frames beyond are zeros.
    uint64_t m_decodedCapacity = 0;
    uint32_t m_blockFrameCount = 0;
    uint32_t m_framesDecoded = 0;
    uint64_t m_damagedFrom = UINT64_MAX;
    // Where the loaded block's decoded bytes stop being its own (UINT64_MAX:
    // nowhere known), and why; a frame that needs bytes from there on is
    // not whole. Kept for a damage report.
    uint64_t m_shortFrom = UINT64_MAX;
    std::string m_shortCause;
    bool m_shortCauseKnown = false;
    // Reading ahead: the ring, and the decoders of the decodes that run.
    bool m_bulkDecided = false;
    int32_t m_bulkWorkers = 0;
    SpareObjects<BlockDecoder> m_decoders;
    // Its jobs stop before the decoders go away.
    std::unique_ptr<ReadAheadRing> m_ring;
};

} // namespace sequence_file::detail
