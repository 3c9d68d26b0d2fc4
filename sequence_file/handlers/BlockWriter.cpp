#include "handlers/BlockWriter.h"

#include "ByteOrder.h"
#include "LibraryLog.h"
#include "StoredFrames.h"
#include "handlers/SharedWorkers.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sequence_file::detail {

namespace {

constexpr uint64_t kBlockTableStart = 32;
constexpr uint32_t kFirstBlockFrames = 10;
constexpr uint32_t kClosingEntryFrame = 99999999;
constexpr uint64_t kQueuedPerWorker = 3;
constexpr uint64_t kQueuedBytes = 8388608;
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

// Blocks queued beyond those being compressed let a worker that is done
// with one take the next at once, rather than wait until the oldest is
// written: with one block per worker, small blocks (-f 2.2) kept a third of
// the workers looking for work while the caller waited for the oldest.
// Queued blocks cost their bytes alone, out of what the compressors leave
// of the budget; large blocks gain nothing from them but fresh pages.
uint32_t queuedBlocks(uint32_t workers, uint64_t perWorker, uint64_t blockBytes, uint64_t budget) {
    const uint64_t compressing = std::min(workers * perWorker, budget);
    const uint64_t room = std::min(kQueuedBytes, budget - compressing);
    return static_cast<uint32_t>(
        std::min<uint64_t>(kQueuedPerWorker * workers, room / std::max<uint64_t>(blockBytes, 1)));
}

} // namespace

BlockWriter::BlockWriter(HandlerFile file, std::unique_ptr<BlockCodec> codec,
                         const HandlerOptions& options, BlockCounters counters)
    : m_file(file), m_layout(file), m_framesPerBlock(counters.framesPerBlock),
      m_framesInBlock(counters.framesInBlock), m_curBlock(counters.curBlock),
      m_maxBlocks(counters.maxBlocks), m_hardwareThreads(options.plannedThreads()),
      m_codec(std::move(codec)), m_maxParallelBlock(options.maxParallelBlock),
      m_maxBytesInFlight(options.maxBytesInFlight), m_minPiecedBlock(options.minPiecedBlock),
      m_pieceBytes(std::max<uint64_t>(options.pieceBytes, 1)),
      m_maxBlockLength(options.maxBlockLength), m_tableEntries(options.tableEntries),
      m_sink([this](const uint8_t* data, size_t size) { writeOut(data, size); }),
      m_compressWorkers(std::max(m_hardwareThreads, 1u)), m_blocksInFlight(m_compressWorkers) {}

BlockWriter::~BlockWriter() {
    // A file abandoned halfway: blocks that have not started are dropped,
    // running ones finish, and nothing is written any more. The pool is
    // shared, so only this file's jobs are given up; those waiting for room
    // for their output give up as well.
    if (m_budget) {
        m_budget->abandon();
    }
    if (m_pool) {
        for (const PendingBlock& pending : m_pending) {
            m_pool->cancel(pending.ticket);
        }
        for (const PendingBlock& pending : m_pending) {
            m_pool->wait(pending.ticket);
        }
    }
}

uint32_t BlockWriter::computeMaxBlocks(int maxBlocks) {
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
    if (m_tableEntries != 0) {
        m_maxBlocks = m_tableEntries;
    }
    return m_maxBlocks;
}

bool BlockWriter::blockComplete(uint32_t framesBefore, bool firstBlock,
                                uint32_t blocksBegun) const {
    // A short first block gets playback going quickly.
    if (firstBlock && framesBefore + 1 == kFirstBlockFrames) {
        return true;
    }
    return framesBefore + 1 >= m_framesPerBlock && blocksBegun < m_maxBlocks;
}

void BlockWriter::addFrame(uint32_t frame, const uint8_t* data) {
    if (!m_writeModeChosen) {
        chooseWriteMode();
    }
    if (m_streamWriting) {
        addFrameStreaming(frame, data);
    } else {
        addFrameParallel(frame, data);
    }
}

void BlockWriter::chooseWriteMode() {
    m_writeModeChosen = true;
    // Parallel writing compresses as many blocks at once as fit the budget
    // (512 MiB) and holds one more being gathered. Whole blocks above 16 MiB
    // (files of about 4 GB) would leave workers idle within it, so they are
    // compressed in pieces; beyond 160 MiB blocks (files of about 40 GB) a
    // stream keeps a fixed amount of memory. Which of them depends on the
    // block's size alone, not on the machine, since each writes other bytes.
    // One hardware thread compresses the same blocks on its own thread, so
    // that a file's bytes do not depend on the machine.
    const uint64_t blockBytes = static_cast<uint64_t>(m_framesPerBlock) * m_file.channelCount();
    m_streamWriting = blockBytes > m_maxParallelBlock;
    if (m_streamWriting) {
        return;
    }
    const int level = m_codec->blockLevel(m_file.compressionLevel(), false);
    if (blockBytes > m_minPiecedBlock && m_codec->compressesInPieces()) {
        choosePiecedWorkers(level, blockBytes);
        return;
    }
    // Each worker in flight holds a block, its compressor and its output:
    // no more workers than that fits the in-flight budget.
    const uint64_t perWorker = blockBytes + m_codec->compressorMemory(level, blockBytes);
    const uint64_t fit =
        std::max<uint64_t>(m_maxBytesInFlight / std::max<uint64_t>(perWorker, 1), 1);
    m_compressWorkers = static_cast<uint32_t>(std::min<uint64_t>(m_compressWorkers, fit));
    // Only while every worker has a compressor that fits: a queued block
    // goes to whichever worker is free. One hardware thread compresses each
    // block as it is handed over.
    const bool everyWorker = m_compressWorkers >= m_hardwareThreads && m_hardwareThreads > 1;
    m_blocksInFlight =
        m_compressWorkers +
        (everyWorker ? queuedBlocks(m_compressWorkers, perWorker, blockBytes, m_maxBytesInFlight)
                     : 0);
}

void BlockWriter::choosePiecedWorkers(int level, uint64_t blockBytes) {
    // Held whole, blocks this large would let only a few workers compress
    // at once. In pieces, a worker holds its compressor and a piece of
    // input, and a block's output only what it has grown to; the budget
    // keeps the room of one whole output for the block written next.
    const uint64_t frameSize = m_file.channelCount();
    m_pieceFrames = static_cast<uint32_t>(std::max<uint64_t>(m_pieceBytes / frameSize, 1));
    m_pieceCompressor = m_codec->pieceCompressorMemory(level, blockBytes);
    const uint64_t reserve = m_codec->outputBound(blockBytes);
    const uint64_t perWorker = m_pieceCompressor + m_pieceFrames * frameSize;
    const uint64_t room = m_maxBytesInFlight > reserve ? m_maxBytesInFlight - reserve : 0;
    const uint64_t fit = std::max<uint64_t>(room / std::max<uint64_t>(perWorker, 1), 1);
    m_compressWorkers = static_cast<uint32_t>(std::min<uint64_t>(m_compressWorkers, fit));
    m_blocksInFlight = m_compressWorkers;
    // A block handed over whole (from a compressed source, a pipe) holds
    // all its bytes: no more of those than whole compression would take,
    // so that a reader decoding ahead and this writer still fit together.
    const uint64_t whole = blockBytes + m_codec->compressorMemory(level, blockBytes);
    m_wholeInFlight = static_cast<uint32_t>(std::clamp<uint64_t>(
        m_maxBytesInFlight / std::max<uint64_t>(whole, 1), 1, m_blocksInFlight));
    m_budget = std::make_unique<PiecedBlockBudget>(m_maxBytesInFlight, reserve);
}

uint32_t BlockWriter::finishBlocks() {
    if (m_writeModeChosen && !m_streamWriting) {
        dropOpenSlot(); // room asked for by a frame that never came
        if (m_framesInBlock > 0) {
            submitCurrentBlock();
        }
        while (!m_pending.empty()) {
            drainOldest();
        }
        return 0;
    }
    if (m_framesInBlock == 0) {
        return 0;
    }
    // finishStreamBlock counts the block as closed and empties it.
    const uint32_t frames = m_framesInBlock;
    finishStreamBlock();
    return frames;
}

void BlockWriter::writeOut(const uint8_t* data, size_t size) {
    m_file.write(data, size);
}

// ---- Writing through one stream ----

void BlockWriter::addFrameStreaming(uint32_t frame, const uint8_t* data) {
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
    m_layout.forEachStoredPiece(data, [this](const uint8_t* piece, size_t length) {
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

uint64_t BlockWriter::streamBlockBytes(uint32_t firstFrame, bool firstBlock,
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

void BlockWriter::finishStreamBlock() {
    if (!m_codec->finishStream(m_curBlock, m_sink)) {
        m_file.markWriteFailed();
    }
    ++m_curBlock;
    m_framesInBlock = 0;
}

// ---- Writing on the worker pool ----

uint8_t* BlockWriter::frameSlot(uint32_t frame) {
    if (!m_writeModeChosen) {
        chooseWriteMode();
    }
    const size_t frameSize = m_file.channelCount();
    if (m_streamWriting || !m_layout.storesWholeFrames() || frameSize == 0) {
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

void BlockWriter::addFrameParallel(uint32_t frame, const uint8_t* data) {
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

uint32_t BlockWriter::addStoredFrames(uint32_t first, uint32_t count,
                                      const std::shared_ptr<const StoredFrames>& frames) {
    if (!m_writeModeChosen) {
        chooseWriteMode();
    }
    const uint32_t frameSize = m_file.channelCount();
    if (m_streamWriting || !m_layout.storesWholeFrames() || frameSize == 0 || !frames ||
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

void BlockWriter::addStoredFrame(uint32_t frame,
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

void BlockWriter::gatherStoredFrames() {
    if (!m_blockStored) {
        return;
    }
    const auto stored = std::exchange(m_blockStored, nullptr);
    m_blockData.resize(static_cast<size_t>(m_framesInBlock) * m_file.channelCount());
    stored->read(m_blockStartFrame, m_framesInBlock, m_blockData.data());
}

void BlockWriter::beginParallelBlock(uint32_t frame) {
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

bool BlockWriter::restedLongEnough() const {
    return !m_restingBlocks.empty() &&
           m_bytesGathered - m_restingBlocks.front().gatheredBefore >= kBlockReuseDistance;
}

void BlockWriter::dropOpenSlot() {
    if (m_slotOpen) {
        m_slotOpen = false;
        m_blockData.resize(m_blockData.size() - m_file.channelCount());
    }
}

void BlockWriter::countFrameIntoBlock(const uint8_t* data) {
    // Every frame is cut into the same pieces; the codec is told them once.
    const bool firstFrame = m_framePieces.empty();
    if (!data) {
        if (firstFrame) {
            m_framePieces.push_back(m_file.channelCount());
        }
    } else {
        m_layout.forEachStoredPiece(data, [this, firstFrame](const uint8_t* piece, size_t length) {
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

void BlockWriter::submitCurrentBlock() {
    auto block = std::make_shared<ParallelBlock>();
    block->firstFrame = m_blockStartFrame;
    block->index = m_blocksStarted - 1;
    block->level = m_blockLevel;
    if (m_blockStored) {
        // Sized here, filled by the worker: the buffer is not touched yet.
        // In pieces it holds the frames read at a time.
        const uint32_t held = m_budget ? std::min(m_framesInBlock, m_pieceFrames) : m_framesInBlock;
        m_blockData.resize(static_cast<size_t>(held) * m_file.channelCount());
        block->stored = std::exchange(m_blockStored, nullptr);
        block->frames = m_framesInBlock;
    }
    block->data = std::move(m_blockData);
    m_blockData = BlockBytes();
    m_blockBegun = false;
    block->gatheredBefore = m_bytesGathered;
    m_bytesGathered += block->data.size();
    if (!m_pool) {
        // Without a second hardware thread the blocks are compressed here.
        m_pool =
            m_hardwareThreads > 1 ? SharedWorkers::compute() : std::make_shared<WorkerPool>(0, 1);
    }
    admit(*block);
    // Outputs in pieces are only as large as they grew; a spare one would
    // hold the pages of the largest before it.
    if (!m_spareCompressed.empty() && !m_budget) {
        block->compressed = std::move(m_spareCompressed.back());
        m_spareCompressed.pop_back();
    }
    WorkerPool::Ticket ticket = m_pool->submit(m_budget ? piecedJob(block) : wholeBlockJob(block));
    m_pending.push_back({ticket, std::move(block)});
    m_framesInBlock = 0;
}

void BlockWriter::admit(const ParallelBlock& block) {
    const uint64_t size = block.data.size();
    if (m_budget) {
        const uint64_t fixed = m_pieceCompressor + size;
        // A later block waiting for room holds its thread until the block
        // before it is written. No more blocks in flight than the pool has
        // threads, so one of them always runs the block written next or is
        // free for another job the writer may be waiting for (a block of
        // the source decoded ahead). A pool without threads (one usable
        // processor, or none could be started) runs the job here inside
        // submit: each block is then the one written next.
        const uint32_t threads = static_cast<uint32_t>(std::max<size_t>(m_pool->threadCount(), 1));
        const uint32_t limit = std::min(threads, block.stored ? m_blocksInFlight : m_wholeInFlight);
        // With none in flight the block is always counted in.
        while (m_pending.size() >= limit || !m_budget->handOver(block.index, fixed)) {
            drainOldest();
        }
    } else {
        // At most m_blocksInFlight blocks in flight, and at most the budget's
        // bytes of them (a single larger block is still admitted once all
        // before it are out).
        while (!m_pending.empty() && (m_pending.size() >= m_blocksInFlight ||
                                      m_bytesInFlight + size > m_maxBytesInFlight)) {
            drainOldest();
        }
    }
    m_bytesInFlight += size;
}

WorkerPool::Job BlockWriter::wholeBlockJob(std::shared_ptr<ParallelBlock> block) {
    const BlockCodec& codec = *m_codec;
    auto& compressors = m_compressors;
    const BlockCodec::FramePieces& pieces = m_framePieces;
    return [&codec, &compressors, &pieces, block](size_t) {
        if (block->stored) {
            block->stored->read(block->firstFrame, block->frames, block->data.data());
        }
        auto compressor = compressors.take([&codec] { return codec.newCompressor(); });
        block->compressedSize =
            codec.compressBlock(*compressor, block->data.data(), block->data.size(), pieces,
                                block->level, block->index, block->compressed);
        compressors.giveBack(std::move(compressor));
    };
}

WorkerPool::Job BlockWriter::piecedJob(std::shared_ptr<ParallelBlock> block) {
    const BlockCodec& codec = *m_codec;
    auto& compressors = m_compressors;
    PiecedBlockBudget& budget = *m_budget;
    const uint64_t frameSize = m_file.channelCount();
    const uint64_t pieceBytes = m_pieceBytes;
    return [&codec, &compressors, &budget, block, frameSize, pieceBytes](size_t) {
        ParallelBlock& b = *block;
        const uint64_t total = b.stored ? b.frames * frameSize : b.data.size();
        uint32_t framesRead = 0;
        size_t fed = 0;
        const BlockCodec::NextPiece next = [&b, &framesRead, &fed, frameSize,
                                            pieceBytes](const uint8_t*& piece) -> size_t {
            piece = b.data.data();
            if (b.stored) {
                // The block's frames a buffer at a time, read as the whole
                // block would have been.
                const uint32_t count = std::min<uint32_t>(
                    b.frames - framesRead, static_cast<uint32_t>(b.data.size() / frameSize));
                if (count > 0) {
                    b.stored->read(b.firstFrame + framesRead, count, b.data.data());
                }
                framesRead += count;
                return static_cast<size_t>(count * frameSize);
            }
            const size_t size = std::min<size_t>(pieceBytes, b.data.size() - fed);
            piece += fed;
            fed += size;
            return size;
        };
        const BlockCodec::GrowOutput grow = [&budget, &b](size_t bytes) {
            return budget.grow(b.index, bytes);
        };
        auto compressor = compressors.take([&codec] { return codec.newCompressor(); });
        b.compressedSize =
            codec.compressPieces(*compressor, total, next, grow, b.level, b.index, b.compressed);
        compressors.giveBack(std::move(compressor));
    };
}

void BlockWriter::drainOldest() {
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
    if (m_budget) {
        block.compressed.release();
        m_budget->written(block.index);
    } else if (!block.compressed.empty()) {
        m_spareCompressed.push_back(std::move(block.compressed));
    }
}

void BlockWriter::writeBlockTable() {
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

} // namespace sequence_file::detail
