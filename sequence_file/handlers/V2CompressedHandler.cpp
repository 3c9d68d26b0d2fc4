#include "sequence_file/handlers/V2CompressedHandler.h"

#include "sequence_file/ByteOrder.h"
#include "sequence_file/FrameDamage.h"
#include "sequence_file/LibraryLog.h"
#include "sequence_file/StoredFrames.h"
#include "sequence_file/UncompressedFrameData.h"
#include "sequence_file/handlers/DecodeCursor.h"
#include "sequence_file/handlers/SharedWorkers.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t kBlockTableStart = 32;
constexpr uint32_t kFirstBlockFrames = 10;
constexpr uint32_t kClosingEntryFrame = 99999999;
constexpr uint64_t kMaxBytesInFlight = 536870912;
// Decoded and compressed bytes of the blocks read ahead, all slots together.
constexpr uint64_t kBulkBudget = 268435456;
// A written block's buffer that frames are copied into on the caller's
// thread is gathered into again only once this much channel data has been
// gathered since it was. Until then its bytes are still in the caches of
// the core whose worker compressed them, and the caller's copy would have
// to take every line back from there: with small blocks (-f 2.2) the copy
// into a buffer reused at once cost half as much again as into one that
// rested. Resting buffers hold at most this much memory. (Blocks whose
// frames the workers read themselves skip this: there the copy is spread
// over the workers, and the fresh buffers the rest needs cost more.)
constexpr uint64_t kBlockReuseDistance = 67108864;

} // namespace

V2CompressedHandler::V2CompressedHandler(V2FSEQFile* file, std::unique_ptr<BlockCodec> codec,
                                         std::unique_ptr<BlockDecoder> decoder,
                                         const HandlerOptions& options)
    : V2Handler(file), m_maxDecodedWindow(options.maxDecodedWindow),
      m_hardwareThreads(options.plannedThreads()), m_codec(std::move(codec)),
      m_maxParallelBlock(options.maxParallelBlock), m_maxBlockLength(options.maxBlockLength),
      m_sink([this](const uint8_t* data, size_t size) { writeOut(data, size); }),
      m_compressWorkers(std::max(m_hardwareThreads, 1u)), m_decoder(std::move(decoder)) {
    if (m_file && !m_file.blockIndex().empty()) {
        m_maxBlocks = static_cast<uint32_t>(m_file.blockIndex().size() - 1);
    }
}

V2CompressedHandler::~V2CompressedHandler() {
    // A file abandoned halfway: blocks that have not started are dropped,
    // running ones finish, and nothing is written any more. The pool is
    // shared, so only this file's jobs are given up.
    if (m_pool) {
        for (const PendingBlock& pending : m_pending) {
            m_pool->cancel(pending.ticket);
        }
        for (const PendingBlock& pending : m_pending) {
            m_pool->wait(pending.ticket);
        }
    }
}

uint32_t V2CompressedHandler::computeMaxBlocks(int maxBlocks) {
    if (m_maxBlocks != 0) {
        return m_maxBlocks;
    }
    // A limit below one block could never be met by the loop below.
    const uint32_t limit = static_cast<uint32_t>(std::max(maxBlocks, 1));
    const uint32_t frames = m_file.frameCount();
    // Aim at about 64 KiB of channel data per block.
    const uint64_t pieces = (static_cast<uint64_t>(frames) * m_file.channelCount()) >> 16;
    const uint64_t divisor = pieces > limit ? limit : std::max<uint64_t>(pieces, 1);
    m_framesPerBlock = std::max<uint32_t>(static_cast<uint32_t>(frames / divisor), 2);
    m_framesInBlock = 0;
    m_curBlock = 0;
    uint32_t blocks = frames / m_framesPerBlock + 1;
    while (blocks > limit) {
        ++m_framesPerBlock;
        blocks = frames / m_framesPerBlock + 1;
    }
    if (blocks + 1 < limit) {
        m_maxBlocks = blocks + 2;
    } else if (blocks < limit) {
        m_maxBlocks = blocks + 1;
    } else {
        m_maxBlocks = blocks;
    }
    return m_maxBlocks;
}

bool V2CompressedHandler::blockComplete(uint32_t framesBefore, bool firstBlock,
                                        uint32_t blocksBegun) const {
    // A short first block gets playback going quickly.
    if (firstBlock && framesBefore + 1 == kFirstBlockFrames) {
        return true;
    }
    return framesBefore + 1 >= m_framesPerBlock && blocksBegun < m_maxBlocks;
}

void V2CompressedHandler::lastStreamBlockFinished(uint32_t) {}

void V2CompressedHandler::addFrame(uint32_t frame, const uint8_t* data) {
    if (!m_writeModeChosen) {
        chooseWriteMode();
    }
    if (m_streamWriting) {
        addFrameStreaming(frame, data);
    } else {
        addFrameParallel(frame, data);
    }
}

void V2CompressedHandler::chooseWriteMode() {
    m_writeModeChosen = true;
    // Parallel writing compresses as many blocks at once as fit 512 MiB and
    // holds one more being gathered. Beyond 160 MiB blocks (files of about
    // 40 GB) that is fewer than four at once in more than 640 MiB, while a
    // stream keeps a fixed amount of memory.
    // One hardware thread compresses the same whole blocks on its own
    // thread, so that a file's bytes do not depend on the machine.
    const uint64_t blockBytes = static_cast<uint64_t>(m_framesPerBlock) * m_file.channelCount();
    m_streamWriting = blockBytes > m_maxParallelBlock;
    if (!m_streamWriting) {
        // Each worker in flight holds a block, its compressor and its output:
        // no more workers than that fits the in-flight budget.
        const int level = m_codec->blockLevel(m_file.compressionLevel(), false);
        const uint64_t perWorker = blockBytes + m_codec->compressorMemory(level, blockBytes);
        const uint64_t fit =
            std::max<uint64_t>(kMaxBytesInFlight / std::max<uint64_t>(perWorker, 1), 1);
        m_compressWorkers = static_cast<uint32_t>(std::min<uint64_t>(m_compressWorkers, fit));
    }
}

void V2CompressedHandler::finalize() {
    if (m_writeModeChosen && !m_streamWriting) {
        dropOpenSlot(); // room asked for by a frame that never came
        if (m_framesInBlock > 0) {
            submitCurrentBlock();
        }
        while (!m_pending.empty()) {
            drainOldest();
        }
    } else if (m_framesInBlock > 0) {
        // finishStreamBlock counts the block as closed and empties it.
        const uint32_t frames = m_framesInBlock;
        finishStreamBlock();
        lastStreamBlockFinished(frames);
    }
    writeBlockTable();
    V2Handler::finalize();
}

void V2CompressedHandler::writeOut(const uint8_t* data, size_t size) {
    m_file.write(data, size);
}

// ---- Writing through one stream ----

void V2CompressedHandler::addFrameStreaming(uint32_t frame, const uint8_t* data) {
    if (m_framesInBlock == 0) {
        const int level = m_codec->blockLevel(m_file.compressionLevel(), frame == 0);
        const uint32_t blocksBegun = static_cast<uint32_t>(m_file.blockIndex().size()) + 1;
        if (!m_codec->beginStream(level, m_curBlock,
                                  streamBlockBytes(frame, m_curBlock == 0, blocksBegun))) {
            m_file.markWriteFailed();
            return;
        }
        m_file.blockIndex().emplace_back(frame, m_file.tell());
    }
    forEachStoredPiece(data, [this](const uint8_t* piece, size_t length) {
        if (!m_codec->feedStream(piece, length, m_curBlock, m_sink)) {
            m_file.markWriteFailed(); // the rest of the piece is lost
        }
    });
    m_codec->frameFed(m_sink);
    const uint32_t before = m_framesInBlock++;
    if (blockComplete(before, m_curBlock == 0, static_cast<uint32_t>(m_file.blockIndex().size()))) {
        finishStreamBlock();
    }
}

uint64_t V2CompressedHandler::streamBlockBytes(uint32_t firstFrame, bool firstBlock,
                                               uint32_t blocksBegun) const {
    const uint32_t frameCount = m_file.frameCount();
    if (firstFrame >= frameCount) {
        return BlockCodec::kUnknownSize; // frames past the header's count
    }
    // The frames blockComplete lets into the block, up to the last one.
    uint64_t frames = frameCount - firstFrame;
    if (blocksBegun < m_maxBlocks) {
        frames = std::min<uint64_t>(frames, std::max<uint32_t>(m_framesPerBlock, 1));
    }
    if (firstBlock) {
        frames = std::min<uint64_t>(frames, kFirstBlockFrames);
    }
    uint64_t frameBytes = m_file.channelCount();
    if (!m_file.sparseRanges().empty()) {
        frameBytes = 0;
        for (const auto& range : m_file.sparseRanges()) {
            frameBytes += range.second;
        }
    }
    return frames * frameBytes;
}

void V2CompressedHandler::finishStreamBlock() {
    if (!m_codec->finishStream(m_curBlock, m_sink)) {
        m_file.markWriteFailed();
    }
    ++m_curBlock;
    m_framesInBlock = 0;
}

// ---- Writing on the worker pool ----

uint8_t* V2CompressedHandler::frameSlot(uint32_t frame) {
    if (!m_writeModeChosen) {
        chooseWriteMode();
    }
    const size_t frameSize = m_file.channelCount();
    if (m_streamWriting || !storesWholeFrames() || frameSize == 0) {
        return nullptr;
    }
    if (!m_blockBegun) {
        beginParallelBlock(frame);
    }
    gatherStoredFrames();
    if (!m_slotOpen) {
        m_blockData.resize(m_blockData.size() + frameSize);
        m_slotOpen = true;
    }
    return m_blockData.data() + m_blockData.size() - frameSize;
}

void V2CompressedHandler::addFrameParallel(uint32_t frame, const uint8_t* data) {
    if (!m_blockBegun) {
        beginParallelBlock(frame);
    }
    gatherStoredFrames();
    if (m_slotOpen) {
        const uint8_t* slot = m_blockData.data() + m_blockData.size() - m_file.channelCount();
        if (data == slot) {
            m_slotOpen = false;
            countFrameIntoBlock(nullptr);
            return;
        }
        dropOpenSlot(); // the frame comes from elsewhere
    }
    countFrameIntoBlock(data);
}

uint32_t V2CompressedHandler::addStoredFrames(uint32_t first, uint32_t count,
                                              const std::shared_ptr<const StoredFrames>& frames) {
    if (!m_writeModeChosen) {
        chooseWriteMode();
    }
    const uint32_t frameSize = m_file.channelCount();
    if (m_streamWriting || !storesWholeFrames() || frameSize == 0 || !frames ||
        frames->frameSize() != frameSize) {
        return 0;
    }
    uint32_t taken = 0;
    // A lost write fails the file: the frames after it would only cost time.
    for (; taken < count && !m_file.writeFailed(); ++taken) {
        addStoredFrame(first + taken, frames);
    }
    return taken;
}

void V2CompressedHandler::addStoredFrame(uint32_t frame,
                                         const std::shared_ptr<const StoredFrames>& frames) {
    if (!m_blockBegun) {
        beginParallelBlock(frame);
    }
    dropOpenSlot(); // room asked for and not used
    const bool joinsStored = m_framesInBlock == 0 || m_blockStored == frames;
    if (joinsStored && frame == m_blockStartFrame + m_framesInBlock) {
        m_blockStored = frames;
    } else {
        // The block holds frames handed over otherwise (or is not in this
        // source's order): this one is read now, behind them.
        gatherStoredFrames();
        const size_t at = m_blockData.size();
        m_blockData.resize(at + frames->frameSize());
        frames->read(frame, 1, m_blockData.data() + at);
    }
    countFrameIntoBlock(nullptr);
}

void V2CompressedHandler::gatherStoredFrames() {
    if (!m_blockStored) {
        return;
    }
    const auto stored = std::exchange(m_blockStored, nullptr);
    m_blockData.resize(static_cast<size_t>(m_framesInBlock) * m_file.channelCount());
    stored->read(m_blockStartFrame, m_framesInBlock, m_blockData.data());
}

void V2CompressedHandler::beginParallelBlock(uint32_t frame) {
    m_blockBegun = true;
    ++m_blocksStarted;
    m_blockStartFrame = frame;
    m_blockLevel = m_codec->blockLevel(m_file.compressionLevel(), frame == 0);
    if (m_blockData.capacity() == 0 && m_spareBlockData.capacity() > 0) {
        m_blockData = std::move(m_spareBlockData);
        m_spareBlockData = BlockBytes();
        m_blockData.clear();
    } else if (m_blockData.capacity() == 0 && restedLongEnough()) {
        m_blockData = std::move(m_restingBlocks.front().data);
        m_restingBlocks.pop_front();
        m_blockData.clear();
        // Blocks of uneven size can let several rest long enough at once;
        // one is taken per block, so the others only hold memory.
        while (restedLongEnough()) {
            m_restingBlocks.pop_front();
        }
    }
    // One allocation per block at most, not one per frame. The last block
    // the table allows takes every remaining frame (fewer than two
    // blocks' worth): growing into it would copy the whole block.
    uint64_t frames = std::max(m_framesPerBlock, 10u);
    if (m_blocksStarted >= m_maxBlocks && frame < m_file.frameCount()) {
        frames = std::clamp<uint64_t>(m_file.frameCount() - frame, frames,
                                      2 * static_cast<uint64_t>(frames));
    }
    m_blockData.reserve(static_cast<size_t>(frames * m_file.channelCount()));
}

bool V2CompressedHandler::restedLongEnough() const {
    return !m_restingBlocks.empty() &&
           m_bytesGathered - m_restingBlocks.front().gatheredBefore >= kBlockReuseDistance;
}

void V2CompressedHandler::dropOpenSlot() {
    if (m_slotOpen) {
        m_slotOpen = false;
        m_blockData.resize(m_blockData.size() - m_file.channelCount());
    }
}

void V2CompressedHandler::countFrameIntoBlock(const uint8_t* data) {
    // Every frame is cut into the same pieces; the codec is told them once.
    const bool firstFrame = m_framePieces.empty();
    if (!data) {
        if (firstFrame) {
            m_framePieces.push_back(m_file.channelCount());
        }
    } else {
        forEachStoredPiece(data, [this, firstFrame](const uint8_t* piece, size_t length) {
            if (firstFrame) {
                m_framePieces.push_back(length);
            }
            if (length == 0) {
                return; // a frame of no channels: nothing to gather
            }
            // resize leaves the bytes alone, so that they are written once
            const size_t at = m_blockData.size();
            m_blockData.resize(at + length);
            std::memcpy(m_blockData.data() + at, piece, length);
        });
    }
    const uint32_t before = m_framesInBlock++;
    if (blockComplete(before, m_blocksStarted == 1, m_blocksStarted)) {
        submitCurrentBlock();
    }
}

void V2CompressedHandler::submitCurrentBlock() {
    auto block = std::make_shared<ParallelBlock>();
    block->firstFrame = m_blockStartFrame;
    block->index = m_blocksStarted - 1;
    block->level = m_blockLevel;
    if (m_blockStored) {
        // Sized here, filled by the worker: the buffer is not touched yet.
        m_blockData.resize(static_cast<size_t>(m_framesInBlock) * m_file.channelCount());
        block->stored = std::exchange(m_blockStored, nullptr);
        block->frames = m_framesInBlock;
    }
    block->data = std::move(m_blockData);
    m_blockData = BlockBytes();
    m_blockBegun = false;
    const uint64_t size = block->data.size();
    block->gatheredBefore = m_bytesGathered;
    m_bytesGathered += size;
    // At most one block per worker in flight, and at most 512 MiB of them
    // (a single larger block is still admitted once all before it are out).
    while (!m_pending.empty()) {
        if (m_pending.size() < m_compressWorkers && m_bytesInFlight + size <= kMaxBytesInFlight) {
            break;
        }
        drainOldest();
    }
    m_bytesInFlight += size;
    if (!m_spareCompressed.empty()) {
        block->compressed = std::move(m_spareCompressed.back());
        m_spareCompressed.pop_back();
    }
    if (!m_pool) {
        // Without a second hardware thread the blocks are compressed here.
        m_pool =
            m_hardwareThreads > 1 ? SharedWorkers::compute() : std::make_shared<WorkerPool>(0, 1);
    }
    const BlockCodec& codec = *m_codec;
    auto& compressors = m_compressors;
    const BlockCodec::FramePieces& pieces = m_framePieces;
    WorkerPool::Ticket ticket = m_pool->submit([&codec, &compressors, &pieces, block](size_t) {
        if (block->stored) {
            block->stored->read(block->firstFrame, block->frames, block->data.data());
        }
        auto compressor = compressors.take([&codec] { return codec.newCompressor(); });
        block->compressedSize =
            codec.compressBlock(*compressor, block->data.data(), block->data.size(), pieces,
                                block->level, block->index, block->compressed);
        compressors.giveBack(std::move(compressor));
    });
    m_pending.push_back({ticket, std::move(block)});
    m_framesInBlock = 0;
}

void V2CompressedHandler::drainOldest() {
    PendingBlock pending = std::move(m_pending.front());
    m_pending.pop_front();
    const bool ran = m_pool->wait(pending.ticket);
    ParallelBlock& block = *pending.block;
    m_bytesInFlight -= block.data.size();
    m_file.blockIndex().emplace_back(block.firstFrame, m_file.tell());
    if (ran && block.compressedSize > 0) {
        writeOut(block.compressed.data(), block.compressedSize);
    } else if (!block.data.empty()) {
        m_file.markWriteFailed(); // the block's frames are lost
    }
    // Each submission writes one block and begins one, so one spare is
    // enough, and buffers rest for as many blocks as the reuse distance
    // spans, no more.
    if (block.stored) {
        m_spareBlockData = std::move(block.data);
    } else if (block.data.capacity() > 0) {
        m_restingBlocks.push_back({std::move(block.data), block.gatheredBefore});
    }
    if (!block.compressed.empty()) {
        m_spareCompressed.push_back(std::move(block.compressed));
    }
}

void V2CompressedHandler::writeBlockTable() {
    auto& offsets = m_file.blockIndex();
    const uint64_t end = m_file.tell();
    m_file.seek(kBlockTableStart);
    if (offsets.empty()) {
        LOG_ERROR("Error writing fseq file.  No compressed blocks created.");
        // The header writer set the channel data offset; a write-only stream
        // cannot be read back.
        offsets.emplace_back(0, m_file.channelDataOffset());
    }
    const size_t count = offsets.size();
    offsets.emplace_back(kClosingEntryFrame, end);
    // After a lost write the offsets are where the stream stood, not where
    // blocks end: the file is given up, and its lengths are no fault of theirs.
    const bool checkLengths = !m_file.writeFailed();
    for (size_t i = 0; i < count; ++i) {
        const uint64_t length = offsets[i + 1].second - offsets[i].second;
        if (checkLengths && length > m_maxBlockLength) {
            LOG_ERROR("Compressed block %d of %llu bytes does not fit the block table",
                      static_cast<int>(i), static_cast<unsigned long long>(length));
            m_file.markWriteFailed();
        }
        uint8_t entry[8];
        writeU32(entry, offsets[i].first);
        writeU32(entry + 4, static_cast<uint32_t>(length));
        m_file.write(entry, sizeof entry);
    }
    offsets.pop_back();
    m_file.seek(end);
}

bool V2CompressedHandler::loadedBlockServes(uint32_t frame) const {
    const auto& offsets = m_file.blockIndex();
    if (static_cast<uint64_t>(m_curBlock) + 1 >= offsets.size()) {
        return false;
    }
    return offsets[m_curBlock].first <= frame && frame < offsets[m_curBlock + 1].first;
}

uint32_t V2CompressedHandler::findBlock(uint32_t frame, uint32_t start) const {
    const auto& offsets = m_file.blockIndex();
    if (offsets.size() <= 2) {
        return 0;
    }
    const size_t last = offsets.size() - 2;
    size_t b = std::min<size_t>(start, last);
    while (b + 1 <= last && frame >= offsets[b + 1].first) {
        ++b;
    }
    return static_cast<uint32_t>(b);
}

V2CompressedHandler::BlockExtent V2CompressedHandler::blockExtent(uint32_t block) const {
    const auto& offsets = m_file.blockIndex();
    BlockExtent extent;
    if (block >= offsets.size()) {
        return extent;
    }
    extent.firstFrame = offsets[block].first;
    extent.offset = offsets[block].second;
    if (static_cast<uint64_t>(block) + 1 < offsets.size()) {
        const auto& next = offsets[block + 1];
        extent.length = next.second > extent.offset ? next.second - extent.offset : 0;
        const uint32_t end = std::min(next.first, m_file.frameCount());
        extent.frameCount = end > extent.firstFrame ? end - extent.firstFrame : 0;
    }
    return extent;
}

uint64_t V2CompressedHandler::copyFrameFromBlock(const uint8_t* block, uint64_t capacity,
                                                 uint64_t start, UncompressedFrameData& out) const {
    // Only the front of the frame may be decoded: the rest stays zero in
    // out, never laid out at the size a damaged header claims for a frame.
    return start < capacity ? copyStoredFrame(block + start, out, capacity - start) : 0;
}

uint64_t V2CompressedHandler::heldBytesFor(uint64_t capacity) const {
    const uint32_t channels = m_file.channelCount();
    if (capacity <= m_maxDecodedWindow || channels == 0) {
        return capacity;
    }
    const uint64_t frames = std::max<uint64_t>(m_maxDecodedWindow / channels, 1);
    return std::min(frames * channels, capacity);
}

void V2CompressedHandler::reportDamage(uint64_t position, const char* cause) {
    const BlockExtent extent = blockExtent(m_curBlock);
    uint64_t frame = position / std::max<uint32_t>(m_file.channelCount(), 1);
    if (extent.frameCount > 0) {
        // Damage in the check that ends a block lies behind its last frame.
        frame = std::min<uint64_t>(frame, extent.frameCount - 1);
    }
    if (m_file.damageReport()) {
        shortFrom(std::min<uint64_t>(position, frame * m_file.channelCount()),
                  fmt::format("block {} is damaged: {}", m_curBlock, cause));
        return;
    }
    LOG_ERROR("Corrupt compressed data in sequence block %d at frame %d: %s",
              static_cast<int>(m_curBlock), static_cast<int>(extent.firstFrame + frame), cause);
}

V2CompressedHandler::Statistics V2CompressedHandler::statistics() const {
    Statistics statistics = m_statistics;
    statistics.readAheadThreads = m_ring ? m_ring->threadCount() : 0;
    statistics.readAheadSlots = m_ring ? m_ring->slotCount() : 0;
    statistics.heldBytes = m_heldBytes;
    statistics.streamed = m_writeModeChosen && m_streamWriting;
    statistics.blocksInFlight = m_pending.size();
    statistics.parallelBlocks = m_writeModeChosen && !m_streamWriting ? m_compressWorkers : 0;
    statistics.bytesInFlight = m_bytesInFlight;
    return statistics;
}

// ---- Reading, one block at a time ----

std::unique_ptr<FSEQFile::FrameData> V2CompressedHandler::getFrame(uint32_t frame) {
    return readSequential(frame);
}

std::unique_ptr<FSEQFile::FrameData> V2CompressedHandler::readSequential(uint32_t frame) {
    if (!loadedBlockServes(frame) && !loadBlock(frame)) {
        if (FrameDamage* damage = m_file.damageReport()) {
            damage->add(frame, 1, fmt::format("block {} cannot be decoded", findBlock(frame)));
        }
        return newFrameData(frame);
    }
    // A frame laid out in the caller's buffer is not zero-filled first:
    // only what the block does not give is cleared.
    auto data = newFrameData(frame, false);
    if (data->m_data) {
        data->clearFrom(fillFromBlock(frame, *data));
    }
    if (FrameDamage* damage = m_file.damageReport()) {
        const uint32_t first = blockExtent(m_curBlock).firstFrame;
        const uint64_t start = static_cast<uint64_t>(frame - first) * m_file.channelCount();
        if (frame < first || start + usedBytesOfFrame() > m_shortFrom) {
            damage->add(frame, 1, m_shortCause);
        }
    }
    return data;
}

void V2CompressedHandler::shortFrom(uint64_t position, std::string cause, bool known) {
    if (m_shortCause.empty() || (known && !m_shortCauseKnown)) {
        m_shortCause = std::move(cause);
        m_shortCauseKnown = known;
    }
    m_shortFrom = std::min(m_shortFrom, position);
}

void V2CompressedHandler::endsAt(uint64_t position, bool known) {
    shortFrom(position, fmt::format("block {} is cut short", m_curBlock), known);
}

uint64_t V2CompressedHandler::fillFromBlock(uint32_t frame, UncompressedFrameData& data) {
    const auto& offsets = m_file.blockIndex();
    const uint32_t channels = m_file.channelCount();
    const uint32_t first = m_curBlock < offsets.size() ? offsets[m_curBlock].first : 0;
    const uint64_t relative = frame >= first ? frame - first : 0;
    const uint64_t need = (relative + 1) * channels;
    if (m_decodedBlockSize == 0 || frame < first || need > m_decodedBlockSize) {
        if (m_file.damageReport()) {
            shortFrom(0, fmt::format("block {} does not hold them", m_curBlock));
        } else {
            reportNotWithinBlock(frame, first, m_blockFrameCount);
        }
        return 0;
    }
    const uint64_t start = relative * channels;
    if (start < m_heldFrom) {
        // The window has moved past this frame: decode the block again,
        // knowing where its damage, if any, begins.
        const uint64_t damagedFrom = m_damagedFrom;
        const uint64_t shortFrom = m_shortFrom;
        std::string shortCause = m_shortCause;
        const bool shortCauseKnown = m_shortCauseKnown;
        if (!loadBlock(frame)) {
            return 0;
        }
        m_damagedFrom = damagedFrom;
        m_shortFrom = shortFrom;
        m_shortCause = std::move(shortCause);
        m_shortCauseKnown = shortCauseKnown;
    }
    if (relative >= m_framesDecoded) {
        uint64_t goal = std::min(need, m_decodedCapacity);
        if (m_decoder->decodesWholeBlocks() && m_heldBytes >= m_decodedCapacity) {
            goal = m_decodedCapacity;
        }
        decodeThrough(static_cast<uint32_t>(relative), goal);
    }
    if (start >= m_heldFrom + m_heldBytes) {
        return 0; // beyond damaged data: zeros
    }
    return copyFrameFromBlock(m_decodedBlock.data(),
                              std::min(m_heldBytes, m_decodedCapacity - m_heldFrom),
                              start - m_heldFrom, data);
}

bool V2CompressedHandler::loadBlock(uint32_t frame) {
    const uint32_t block = findBlock(frame);
    m_curBlock = block;
    const BlockExtent extent = blockExtent(block);
    ++m_statistics.blocksRead;
    m_compressedSize = 0;
    m_shortFrom = UINT64_MAX;
    m_shortCause.clear();
    m_shortCauseKnown = false;
    // Which of its frames a block cut short lacks shows as it is decoded.
    bool cutShort = false;
    if (extent.length > 0) {
        if (!m_compressedBlock.reserve(extent.length)) {
            m_decoder->allocationFailed(true);
        } else {
            m_compressedSize =
                m_file.readAt(extent.offset, m_compressedBlock.data(), extent.length);
            if (m_compressedSize < extent.length && m_file.damageReport()) {
                cutShort = true;
            } else if (m_compressedSize < extent.length) {
                LOG_ERROR("Failed to read channel data for frame %d!   Needed to read %llu but "
                          "read %llu",
                          static_cast<int>(frame), static_cast<unsigned long long>(extent.length),
                          static_cast<unsigned long long>(m_compressedSize));
            }
        }
    }
    // The buffer of the previous block is reused; decodeThrough zeroes
    // whatever decoding does not produce.
    m_blockFrameCount = extent.frameCount;
    m_decodedBlockSize = static_cast<uint64_t>(m_blockFrameCount) * m_file.channelCount();
    m_decodedCapacity = std::min<uint64_t>(
        m_decodedBlockSize, m_decoder->decodableBound(m_compressedBlock.data(), m_compressedSize));
    m_heldFrom = 0;
    m_filled = 0;
    m_heldBytes = heldBytesFor(m_decodedCapacity);
    if (m_heldBytes > 0 && !m_decodedBlock.reserve(m_heldBytes)) {
        m_decoder->allocationFailed(false);
        m_decodedBlockSize = 0;
        m_decodedCapacity = 0;
        m_heldBytes = 0;
    }
    m_framesDecoded = 0;
    m_damagedFrom = UINT64_MAX;
    if (m_compressedSize == 0 && m_blockFrameCount > 0) {
        // Blocks a cut file ends before all tell the same: one stretch.
        m_shortCause = "their block holds no data";
        m_shortCauseKnown = true;
    } else if (cutShort) {
        m_shortCause = fmt::format("block {} is cut short", block);
        m_shortCauseKnown = true;
    }
    if (m_decodedCapacity < m_decodedBlockSize) {
        // More than its bytes can decode to: damage met on the way says why.
        endsAt(m_decodedCapacity, false);
    }
    if (!m_decoder->restart(m_compressedBlock.data(), m_compressedSize)) {
        // Nothing is loaded now: the buffers may still hold the previous block.
        m_curBlock = 99999;
        return false;
    }
    return true;
}

DecodeCursor V2CompressedHandler::readingCursor() {
    return DecodeCursor(*m_decoder, m_compressedBlock.data(), m_compressedSize,
                        m_decodedBlock.data(), m_heldBytes, m_heldFrom, m_filled);
}

void V2CompressedHandler::decodeThrough(uint32_t relative, uint64_t need) {
    DecodeCursor cursor = readingCursor();
    const uint64_t before = cursor.position();
    const char* damage = cursor.decodeForward(std::min(need, m_damagedFrom));
    m_statistics.bytesDecoded += cursor.position() - before;
    if (damage) {
        // Known damage may be met again when the window made the block
        // decode anew: reported once per visit.
        const bool known = m_damagedFrom != UINT64_MAX;
        m_damagedFrom = cursor.locateDamage(cursor.position(), m_decodedCapacity);
        markDamagedFromHere();
        if (!known) {
            reportDamage(m_damagedFrom, damage);
        }
        return;
    }
    if (cursor.position() >= m_damagedFrom) {
        markDamagedFromHere(); // known from an earlier pass over this block
        return;
    }
    if (cursor.position() < need) {
        // The block's data ended early: the missing bytes read as zeros.
        endsAt(cursor.position());
        moveHeldPast(need);
        const uint64_t end = need - m_heldFrom;
        std::memset(m_decodedBlock.data() + m_filled, 0, end - m_filled);
        m_filled = end;
    } else if (cursor.position() == m_decodedCapacity) {
        // Every byte is out: what follows them (a check) may still be damaged.
        if (const char* late = m_decoder->finish(m_decodedCapacity)) {
            m_damagedFrom = m_decodedCapacity;
            reportDamage(m_damagedFrom, late);
        }
    }
    const uint32_t channels = std::max<uint32_t>(m_file.channelCount(), 1);
    m_framesDecoded = std::max<uint32_t>(
        relative + 1,
        static_cast<uint32_t>(std::min<uint64_t>(cursor.position() / channels, m_blockFrameCount)));
}

void V2CompressedHandler::markDamagedFromHere() {
    const uint64_t held = std::min(m_heldBytes, m_decodedCapacity - m_heldFrom);
    if (m_filled < held) {
        std::memset(m_decodedBlock.data() + m_filled, 0, held - m_filled);
    }
    m_framesDecoded = m_blockFrameCount;
}

void V2CompressedHandler::moveHeldPast(uint64_t need) {
    // Windows hold whole frames, so the frame that ends at need lies in one.
    while (m_heldBytes > 0 && need > m_heldFrom + m_heldBytes) {
        m_heldFrom += m_heldBytes;
        m_filled = 0;
    }
}

// ---- Reading ahead on decode workers ----

int V2CompressedHandler::bulkWorkerCount(unsigned hardwareThreads, uint64_t bytesPerSlot) {
    if (bytesPerSlot == 0 || bytesPerSlot > kBulkBudget / 2) {
        return 0;
    }
    // One slot more than threads, so the reader has a block while the others decode.
    const uint64_t fit = kBulkBudget / bytesPerSlot - 1;
    return static_cast<int>(std::max<uint64_t>(std::min<uint64_t>(hardwareThreads, fit), 1));
}

bool V2CompressedHandler::readsAhead() {
    if (!m_bulkDecided) {
        decideBulkRead();
    }
    return m_bulkWorkers > 0;
}

void V2CompressedHandler::decideBulkRead() {
    m_bulkDecided = true;
    const auto& offsets = m_file.blockIndex();
    if (m_file.usageHint() != 1 || offsets.size() < 3 || m_hardwareThreads <= 1 ||
        !m_decoder->another()) {
        return;
    }
    // A slot holds no more of a block than its compressed bytes can decode
    // to, so a damaged header's claim does not size the ring.
    uint64_t maxFrames = 0;
    uint64_t maxHeld = 0;
    uint64_t maxCompressed = 0;
    for (uint32_t b = 0; b + 1 < offsets.size(); ++b) {
        const BlockExtent extent = blockExtent(b);
        maxFrames = std::max<uint64_t>(maxFrames, extent.frameCount);
        maxHeld = std::max(maxHeld,
                           std::min<uint64_t>(uint64_t{extent.frameCount} * m_file.channelCount(),
                                              m_decoder->unseenBound(extent.length)));
        maxCompressed = std::max(maxCompressed, extent.length);
    }
    if (maxFrames == 0) {
        return;
    }
    const uint64_t perSlot = maxHeld + maxCompressed;
    if (perSlot == 0) {
        return;
    }
    const int workers = bulkWorkerCount(m_hardwareThreads, perSlot);
    if (workers == 0) {
        LOG_DEBUG("  Bulk read declined: %llu bytes per block exceeds the budget.",
                  static_cast<unsigned long long>(perSlot));
        return;
    }
    m_bulkWorkers = workers;
    m_ring = std::make_unique<ReadAheadRing>(
        SharedWorkers::compute(), static_cast<size_t>(workers),
        static_cast<uint32_t>(offsets.size() - 1),
        [this](uint32_t block, ReadAheadRing::Slot& slot) { loadSlot(block, slot); },
        [this](size_t, ReadAheadRing::Slot& slot) { decodeSlot(slot); });
    LOG_DEBUG("  Bulk read: %d workers, %llu bytes per block.", workers,
              static_cast<unsigned long long>(perSlot));
}

std::unique_ptr<FSEQFile::FrameData> V2CompressedHandler::readAhead(uint32_t frame) {
    const auto& offsets = m_file.blockIndex();
    const uint32_t lastServed = m_ring->lastServed();
    uint32_t start = 0;
    if (lastServed != UINT32_MAX && frame >= offsets[lastServed].first) {
        start = lastServed;
    }
    const uint32_t block = findBlock(frame, start);
    const ReadAheadRing::Slot* slot = m_ring->acquire(block);
    m_statistics.blocksRead = m_ring->blocksLoaded();
    auto data = newFrameData(frame);
    if (!data->m_data) {
        return data;
    }
    FrameDamage* damage = m_file.damageReport();
    const uint32_t channels = m_file.channelCount();
    const uint64_t offset =
        slot ? static_cast<uint64_t>(frame - slot->firstFrame) * channels : uint64_t{0};
    if (!slot || frame < slot->firstFrame || slot->decodedSize < offset + channels) {
        if (damage) {
            damage->add(frame, 1, fmt::format("block {} does not hold them", block));
        } else if (!slot) {
            LOG_ERROR("Failed to get block %d for frame %d", static_cast<int>(block),
                      static_cast<int>(frame));
        } else {
            LOG_ERROR("Frame %d falls outside block %d", static_cast<int>(frame),
                      static_cast<int>(block));
        }
        return data;
    }
    copyFrameFromBlock(slot->decoded.data(), slot->heldSize, offset, *data);
    if (damage && offset + usedBytesOfFrame() > std::min(slot->heldSize, slot->damagedFrom)) {
        damage->add(frame, 1,
                    slot->damage.empty() ? fmt::format("block {} is cut short", block)
                                         : slot->damage);
    }
    return data;
}

void V2CompressedHandler::loadSlot(uint32_t block, ReadAheadRing::Slot& slot) {
    const BlockExtent extent = blockExtent(block);
    slot.firstFrame = extent.firstFrame;
    slot.decodedSize = static_cast<uint64_t>(extent.frameCount) * m_file.channelCount();
    slot.heldSize = 0;
    slot.damage.clear();
    slot.damagedFrom = UINT64_MAX;
    slot.compressed.resize(extent.length);
    const size_t got = m_file.readAt(extent.offset, slot.compressed.data(), extent.length);
    if (m_file.damageReport() && (got == 0 || got < extent.length)) {
        // As the sequential reader tells them.
        if (got == 0 && extent.frameCount > 0) {
            slot.damage = "their block holds no data";
        } else if (got < extent.length) {
            slot.damage = fmt::format("block {} is cut short", block);
        }
        slot.compressed.resize(got);
    } else if (got < extent.length) {
        LOG_ERROR("Failed to read block %d!  Needed %llu but read %llu", static_cast<int>(block),
                  static_cast<unsigned long long>(extent.length),
                  static_cast<unsigned long long>(got));
        slot.compressed.resize(got);
    }
}

void V2CompressedHandler::decodeSlot(ReadAheadRing::Slot& slot) {
    auto decoder = m_decoders.take([this] { return m_decoder->another(); });
    decodeSlotWith(*decoder, slot);
    m_decoders.giveBack(std::move(decoder));
}

void V2CompressedHandler::decodeSlotWith(BlockDecoder& decoder, ReadAheadRing::Slot& slot) {
    const uint64_t held =
        slot.decodedSize > 0
            ? std::min(slot.decodedSize,
                       decoder.decodableBound(slot.compressed.data(), slot.compressed.size()))
            : 0;
    if (slot.decoded.size() < held) {
        slot.decoded.resize(held);
    }
    uint64_t heldFrom = 0;
    uint64_t filled = 0;
    if (held > 0 && decoder.restart(slot.compressed.data(), slot.compressed.size())) {
        // The whole block is one window; damage is found as the sequential
        // reader finds it, so both read a block alike.
        DecodeCursor cursor(decoder, slot.compressed.data(), slot.compressed.size(),
                            slot.decoded.data(), held, heldFrom, filled);
        const char* damage = cursor.decodeForward(held);
        uint64_t damagedAt = held;
        if (damage) {
            damagedAt = cursor.locateDamage(cursor.position(), held);
        } else if (cursor.position() == held) {
            damage = decoder.finish(held); // the checksum behind the frames
        }
        if (damage && !m_file.damageReport()) {
            LOG_ERROR("Failed to decompress block %d: %s", static_cast<int>(slot.block), damage);
        } else if (damage) {
            if (slot.damage.empty()) {
                slot.damage = fmt::format("block {} is damaged: {}", slot.block, damage);
            }
            // Damage in the check behind the frames is the last frame's, as
            // the sequential reader tells it.
            const uint64_t channels = m_file.channelCount();
            const uint64_t lastFrame =
                slot.decodedSize >= channels ? slot.decodedSize - channels : 0;
            slot.damagedFrom = std::min(damagedAt, lastFrame);
        }
    }
    slot.heldSize = filled;
}
