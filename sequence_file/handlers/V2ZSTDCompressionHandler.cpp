#include "sequence_file/handlers/V2ZSTDCompressionHandler.h"

#include "sequence_file/LibraryLog.h"
#include "sequence_file/UncompressedFrameData.h"
#include "sequence_file/V2FSEQFile.h"
#include "sequence_file/handlers/ZstdBlockCodec.h"
#include "sequence_file/handlers/ZstdBlockCursor.h"

#include <algorithm>
#include <cstring>
// ZSTD_decompressBound is of zstd's static interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace {

constexpr uint64_t kBulkBudget = 268435456;
// A zstd block of the format decodes to at most 128 KiB and takes at least
// 4 bytes (an RLE block), which bounds what damaged data can decode to.
constexpr uint64_t kMaxZstdRatio = 32768;
constexpr uint64_t kMaxZstdBlock = 131072;

// The most that size compressed bytes can decode to, so that a damaged header
// claiming huge frames does not size the decoded block.
uint64_t decodableBound(const void* data, size_t size) {
    unsigned long long bound = size > 0 ? ZSTD_decompressBound(data, size) : 0;
    if (bound == ZSTD_CONTENTSIZE_ERROR) {
        bound = static_cast<unsigned long long>(size) * kMaxZstdRatio + kMaxZstdBlock;
    }
    return bound;
}

unsigned machineThreads() {
    return std::thread::hardware_concurrency();
}

} // namespace

V2ZSTDCompressionHandler::V2ZSTDCompressionHandler(V2FSEQFile* file)
    : V2ZSTDCompressionHandler(file, machineThreads()) {}

V2ZSTDCompressionHandler::V2ZSTDCompressionHandler(V2FSEQFile* file, unsigned hardwareThreads,
                                                   uint64_t maxParallelBlock,
                                                   uint64_t maxBlockLength)
    : V2CompressedHandler(file, std::make_unique<ZstdBlockCodec>(hardwareThreads), hardwareThreads,
                          maxParallelBlock, maxBlockLength) {
    LOG_DEBUG("  Prepared to read/write a ZSTD compress fseq file.");
}

V2ZSTDCompressionHandler::~V2ZSTDCompressionHandler() = default;

int V2ZSTDCompressionHandler::blockLevel(int configured, bool firstBlock, unsigned libraryVersion) {
    return ZstdBlockCodec::levelFor(configured, firstBlock, libraryVersion);
}

void V2ZSTDCompressionHandler::lastStreamBlockFinished(uint32_t frames) {
    LOG_DEBUG("  Finalized last block of data.  Frames in block: %d.", static_cast<int>(frames));
}

V2CompressedHandler::Statistics V2ZSTDCompressionHandler::statistics() const {
    Statistics statistics = V2CompressedHandler::statistics();
    statistics.readAheadThreads = m_ring ? m_ring->threadCount() : 0;
    statistics.readAheadSlots = m_ring ? m_ring->slotCount() : 0;
    return statistics;
}

// ---- Reading ----

std::unique_ptr<FSEQFile::FrameData> V2ZSTDCompressionHandler::getFrame(uint32_t frame) {
    if (!m_file) {
        LOG_DEBUG(" getFrame m_file unexpectantly null.");
        return nullptr;
    }
    if (!m_bulkDecided) {
        decideBulkRead();
    }
    if (m_bulkWorkers > 0) {
        return getFrameBulk(frame);
    }
    return getFrameSequential(frame);
}

std::unique_ptr<FSEQFile::FrameData> V2ZSTDCompressionHandler::getFrameSequential(uint32_t frame) {
    if (!loadedBlockServes(frame)) {
        if (m_file->m_frameOffsets.size() <= 1) {
            LOG_DEBUG(" getFrame m_frameOffsets size <= 1.");
            return newFrameData(frame);
        }
        if (!loadBlock(frame)) {
            return newFrameData(frame);
        }
    }
    auto data = newFrameData(frame);
    if (!data->m_data) {
        return data;
    }
    const uint32_t channels = m_file->m_seqChannelCount;
    const uint32_t first = m_file->m_frameOffsets[m_curBlock].first;
    const uint64_t relative = frame >= first ? frame - first : 0;
    const uint64_t need = (relative + 1) * channels;
    if (m_decodedBlockSize == 0 || frame < first || need > m_decodedBlockSize) {
        LOG_ERROR("Frame %d is not within block %d (frames %d to %d).  Aborting frame load.",
                  static_cast<int>(frame), static_cast<int>(m_curBlock), static_cast<int>(first),
                  static_cast<int>(first + m_blockFrameCount));
        return data;
    }
    const uint64_t start = relative * channels;
    if (start < m_heldFrom) {
        // The window has moved past this frame: decode the block again,
        // knowing where its damage, if any, begins.
        const uint64_t damagedFrom = m_damagedFrom;
        if (!loadBlock(frame)) {
            return data;
        }
        m_damagedFrom = damagedFrom;
    }
    if (relative >= m_framesDecoded) {
        decodeThrough(static_cast<uint32_t>(relative), std::min(need, m_decodedCapacity));
    }
    if (start >= m_heldFrom + m_heldBytes) {
        return data; // beyond damaged data: zeros
    }
    copyFrameFromBlock(m_decodedBlock.data(), std::min(m_heldBytes, m_decodedCapacity - m_heldFrom),
                       start - m_heldFrom, *data);
    return data;
}

bool V2ZSTDCompressionHandler::loadBlock(uint32_t frame) {
    const uint32_t block = findBlock(frame);
    m_curBlock = block;
    if (!m_dstream) {
        m_dstream = std::make_unique<ZstdDecompressStream>();
    }
    if (!*m_dstream) {
        m_dstream.reset();
        LOG_DEBUG(" getFrame ZSTD_createDStream failed.");
        // Nothing is loaded now: the buffers still hold the previous block.
        m_curBlock = 99999;
        return false;
    }
    ZSTD_initDStream(m_dstream->get());
    const BlockExtent extent = blockExtent(block);
    ++m_statistics.blocksRead;
    FileStream& stream = m_file->m_fileStream;
    stream.seek(extent.offset);
    m_inBuffer = {nullptr, 0, 0};
    if (extent.length > 0) {
        if (!m_compressedBlock.reserve(extent.length)) {
            LOG_DEBUG(" getFrame m_inBuffer.src malloc failed.");
        } else {
            size_t got = stream.read(m_compressedBlock.data(), extent.length);
            if (got < extent.length) {
                LOG_ERROR("Failed to read channel data for frame %d!   Needed to read %llu but "
                          "read %d",
                          static_cast<int>(frame), static_cast<unsigned long long>(extent.length),
                          static_cast<int>(got));
            }
            m_inBuffer = {m_compressedBlock.data(), got, 0};
        }
    }
    // The buffer of the previous block is reused; decodeThrough zeroes
    // whatever decoding does not produce.
    m_blockFrameCount = extent.frameCount;
    m_decodedBlockSize = static_cast<uint64_t>(m_blockFrameCount) * m_file->m_seqChannelCount;
    m_decodedCapacity =
        std::min<uint64_t>(m_decodedBlockSize, decodableBound(m_inBuffer.src, m_inBuffer.size));
    m_heldFrom = 0;
    m_heldBytes = heldBytesFor(m_decodedCapacity);
    if (m_heldBytes > 0 && !m_decodedBlock.reserve(m_heldBytes)) {
        LOG_DEBUG(" getFrame m_outBuffer.dst malloc failed.");
        m_decodedBlockSize = 0;
        m_decodedCapacity = 0;
        m_heldBytes = 0;
    }
    m_outBuffer = {m_decodedBlock.data(), 0, 0};
    m_framesDecoded = 0;
    m_damagedFrom = UINT64_MAX;
    return true;
}

void V2ZSTDCompressionHandler::decodeThrough(uint32_t relative, uint64_t need) {
    ZstdBlockCursor cursor = readingCursor();
    const uint64_t before = cursor.position();
    const size_t error = cursor.decodeForward(std::min(need, m_damagedFrom));
    m_statistics.bytesDecoded += cursor.position() - before;
    if (error != 0) {
        // Known damage may be met again when the window made the block
        // decode anew: reported once per visit.
        const bool known = m_damagedFrom != UINT64_MAX;
        m_damagedFrom = cursor.locateDamage(cursor.position(), m_decodedCapacity);
        markDamagedFromHere();
        if (known) {
            return;
        }
        reportDamage(m_damagedFrom, ZSTD_getErrorName(error));
        return;
    }
    if (cursor.position() >= m_damagedFrom) {
        markDamagedFromHere(); // known from an earlier pass over this block
        return;
    }
    if (cursor.position() < need) {
        // The block's data ended early: the missing bytes read as zeros.
        moveHeldPast(need);
        const uint64_t end = need - m_heldFrom;
        std::memset(m_decodedBlock.data() + m_outBuffer.pos, 0, end - m_outBuffer.pos);
        m_outBuffer.pos = end;
    }
    m_framesDecoded = relative + 1;
}

ZstdBlockCursor V2ZSTDCompressionHandler::readingCursor() {
    return ZstdBlockCursor(m_dstream->get(), m_inBuffer, m_outBuffer, m_heldFrom, m_heldBytes);
}

void V2ZSTDCompressionHandler::markDamagedFromHere() {
    const uint64_t held = std::min(m_heldBytes, m_decodedCapacity - m_heldFrom);
    if (m_outBuffer.pos < held) {
        std::memset(m_decodedBlock.data() + m_outBuffer.pos, 0, held - m_outBuffer.pos);
    }
    m_framesDecoded = m_blockFrameCount;
}

void V2ZSTDCompressionHandler::moveHeldPast(uint64_t need) {
    // Windows hold whole frames, so the frame that ends at need lies in one.
    while (m_heldBytes > 0 && need > m_heldFrom + m_heldBytes) {
        m_heldFrom += m_heldBytes;
        m_outBuffer.pos = 0;
    }
}

// ---- Reading ahead on decode threads ----

int V2ZSTDCompressionHandler::bulkWorkerCount(unsigned hardwareThreads, uint64_t bytesPerSlot) {
    if (bytesPerSlot == 0 || bytesPerSlot > kBulkBudget / 2) {
        return 0;
    }
    // One slot more than threads, so the reader has a block while the others decode.
    const uint64_t fit = kBulkBudget / bytesPerSlot - 1;
    return static_cast<int>(std::max<uint64_t>(std::min<uint64_t>(hardwareThreads, fit), 1));
}

void V2ZSTDCompressionHandler::decideBulkRead() {
    m_bulkDecided = true;
    const auto& offsets = m_file->m_frameOffsets;
    if (m_file->m_usageHint != 1 || offsets.size() < 3 || m_hardwareThreads <= 1) {
        return;
    }
    uint64_t maxFrames = 0;
    uint64_t maxCompressed = 0;
    for (uint32_t b = 0; b + 1 < offsets.size(); ++b) {
        const BlockExtent extent = blockExtent(b);
        maxFrames = std::max<uint64_t>(maxFrames, extent.frameCount);
        maxCompressed = std::max(maxCompressed, extent.length);
    }
    if (maxFrames == 0) {
        return;
    }
    const uint64_t perSlot = maxFrames * m_file->m_seqChannelCount + maxCompressed;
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
    m_decoders.resize(static_cast<size_t>(workers));
    m_ring = std::make_unique<ReadAheadRing>(
        static_cast<size_t>(workers), static_cast<uint32_t>(offsets.size() - 1),
        [this](uint32_t block, ReadAheadRing::Slot& slot) { loadSlot(block, slot); },
        [this](size_t worker, ReadAheadRing::Slot& slot) { decodeSlot(worker, slot); });
    LOG_DEBUG("  Bulk read: %d workers, %llu bytes per block.", workers,
              static_cast<unsigned long long>(perSlot));
}

std::unique_ptr<FSEQFile::FrameData> V2ZSTDCompressionHandler::getFrameBulk(uint32_t frame) {
    const auto& offsets = m_file->m_frameOffsets;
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
    if (!slot) {
        LOG_ERROR("Failed to get block %d for frame %d", static_cast<int>(block),
                  static_cast<int>(frame));
        return data;
    }
    const uint32_t channels = m_file->m_seqChannelCount;
    const uint64_t offset = static_cast<uint64_t>(frame - slot->firstFrame) * channels;
    if (frame < slot->firstFrame || slot->decodedSize < offset + channels) {
        LOG_ERROR("Frame %d falls outside block %d", static_cast<int>(frame),
                  static_cast<int>(block));
        return data;
    }
    copyStoredFrame(slot->decoded.data() + offset, *data);
    return data;
}

void V2ZSTDCompressionHandler::loadSlot(uint32_t block, ReadAheadRing::Slot& slot) {
    const BlockExtent extent = blockExtent(block);
    slot.firstFrame = extent.firstFrame;
    slot.decodedSize = static_cast<uint64_t>(extent.frameCount) * m_file->m_seqChannelCount;
    if (slot.decoded.size() < slot.decodedSize) {
        slot.decoded.resize(slot.decodedSize);
    }
    slot.compressed.resize(extent.length);
    FileStream& stream = m_file->m_fileStream;
    size_t got = 0;
    if (extent.length > 0 && stream.seek(extent.offset)) {
        got = stream.read(slot.compressed.data(), extent.length);
    }
    if (got < extent.length) {
        LOG_ERROR("Failed to read block %d!  Needed %llu but read %llu", static_cast<int>(block),
                  static_cast<unsigned long long>(extent.length),
                  static_cast<unsigned long long>(got));
        slot.compressed.resize(got);
    }
}

void V2ZSTDCompressionHandler::decodeSlot(size_t worker, ReadAheadRing::Slot& slot) {
    auto& dstream = m_decoders[worker];
    if (!dstream) {
        dstream = std::make_unique<ZstdDecompressStream>();
    }
    const uint64_t size = slot.decodedSize;
    ZSTD_inBuffer input{slot.compressed.data(), slot.compressed.size(), 0};
    ZSTD_outBuffer output{slot.decoded.data(), size, 0};
    if (*dstream && size > 0) {
        ZSTD_initDStream(dstream->get());
        // The whole block is one window; damage is found as the sequential
        // reader finds it, so both read a block alike.
        uint64_t heldFrom = 0;
        ZstdBlockCursor cursor(dstream->get(), input, output, heldFrom, size);
        const size_t error = cursor.decodeForward(size);
        if (error != 0) {
            cursor.locateDamage(cursor.position(), size);
            LOG_ERROR("Failed to decompress block %d: %s", static_cast<int>(slot.block),
                      ZSTD_getErrorName(error));
        }
    }
    if (output.pos < size) {
        std::memset(slot.decoded.data() + output.pos, 0, size - output.pos);
    }
}
