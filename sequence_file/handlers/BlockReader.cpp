#include "handlers/BlockReader.h"

#include "LibraryLog.h"
#include "handlers/SharedWorkers.h"
#include "sequence_file/FrameDamage.h"
#include "sequence_file/UncompressedFrameData.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <utility>

namespace sequence_file::detail {

namespace {

// Decoded and compressed bytes of the blocks read ahead, all slots together.
constexpr uint64_t kBulkBudget = 268435456;

} // namespace

BlockReader::BlockReader(HandlerFile file, std::unique_ptr<BlockDecoder> decoder,
                         const HandlerOptions& options, uint32_t& curBlock,
                         NotWithinBlock notWithinBlock, ReadAhead readAhead)
    : m_file(file), m_layout(file), m_curBlock(curBlock),
      m_notWithinBlock(std::move(notWithinBlock)), m_hardwareThreads(options.plannedThreads()),
      m_readAhead(readAhead), m_maxDecodedWindow(options.maxDecodedWindow),
      m_decoder(std::move(decoder)) {}

bool BlockReader::loadedBlockServes(uint32_t frame) const {
    const auto& offsets = m_file.blockIndex();
    if (static_cast<uint64_t>(m_curBlock) + 1 >= offsets.size()) {
        return false;
    }
    return offsets[m_curBlock].first <= frame && frame < offsets[m_curBlock + 1].first;
}

uint32_t BlockReader::findBlock(uint32_t frame, uint32_t start) const {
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

BlockReader::BlockExtent BlockReader::blockExtent(uint32_t block) const {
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

uint64_t BlockReader::copyFrameFromBlock(const uint8_t* block, uint64_t capacity, uint64_t start,
                                         UncompressedFrameData& out) const {
    // Only the front of the frame may be decoded: the rest stays zero in
    // out, never laid out at the size a damaged header claims for a frame.
    return start < capacity ? m_layout.copyStoredFrame(block + start, out, capacity - start) : 0;
}

uint64_t BlockReader::heldBytesFor(uint64_t capacity) const {
    const uint32_t channels = m_file.channelCount();
    if (capacity <= m_maxDecodedWindow || channels == 0) {
        return capacity;
    }
    const uint64_t frames = std::max<uint64_t>(m_maxDecodedWindow / channels, 1);
    return std::min(frames * channels, capacity);
}

void BlockReader::reportDamage(uint64_t position, const char* cause) {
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

// ---- Reading, one block at a time ----

std::unique_ptr<FSEQFile::FrameData> BlockReader::readSequential(uint32_t frame) {
    if (!loadedBlockServes(frame) && !loadBlock(frame)) {
        if (FrameDamage* damage = m_file.damageReport()) {
            damage->add(frame, 1, fmt::format("block {} cannot be decoded", findBlock(frame)));
        }
        return m_layout.newFrameData(frame);
    }
    // A frame laid out in the caller's buffer is not zero-filled first:
    // only what the block does not give is cleared.
    auto data = m_layout.newFrameData(frame, false);
    if (data->m_data) {
        data->clearFrom(fillFromBlock(frame, *data));
    }
    if (FrameDamage* damage = m_file.damageReport()) {
        const uint32_t first = blockExtent(m_curBlock).firstFrame;
        const uint64_t start = static_cast<uint64_t>(frame - first) * m_file.channelCount();
        if (frame < first || start + m_layout.usedBytesOfFrame() > m_shortFrom) {
            damage->add(frame, 1, m_shortCause);
        }
    }
    return data;
}

void BlockReader::shortFrom(uint64_t position, std::string cause, bool known) {
    if (m_shortCause.empty() || (known && !m_shortCauseKnown)) {
        m_shortCause = std::move(cause);
        m_shortCauseKnown = known;
    }
    m_shortFrom = std::min(m_shortFrom, position);
}

void BlockReader::endsAt(uint64_t position, bool known) {
    shortFrom(position, fmt::format("block {} is cut short", m_curBlock), known);
}

uint64_t BlockReader::fillFromBlock(uint32_t frame, UncompressedFrameData& data) {
    const auto& offsets = m_file.blockIndex();
    const uint32_t channels = m_file.channelCount();
    const uint32_t first = m_curBlock < offsets.size() ? offsets[m_curBlock].first : 0;
    const uint64_t relative = frame >= first ? frame - first : 0;
    const uint64_t need = (relative + 1) * channels;
    if (m_decodedBlockSize == 0 || frame < first || need > m_decodedBlockSize) {
        if (m_file.damageReport()) {
            shortFrom(0, fmt::format("block {} does not hold them", m_curBlock));
        } else {
            m_notWithinBlock(frame, first, m_blockFrameCount);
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

bool BlockReader::loadBlock(uint32_t frame) {
    const uint32_t block = findBlock(frame);
    m_curBlock = block;
    const BlockExtent extent = blockExtent(block);
    ++m_blocksRead;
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

DecodeCursor BlockReader::readingCursor() {
    return DecodeCursor(*m_decoder, m_compressedBlock.data(), m_compressedSize,
                        m_decodedBlock.data(), m_heldBytes, m_heldFrom, m_filled);
}

void BlockReader::decodeThrough(uint32_t relative, uint64_t need) {
    DecodeCursor cursor = readingCursor();
    const uint64_t before = cursor.position();
    const char* damage = cursor.decodeForward(std::min(need, m_damagedFrom));
    m_bytesDecoded += cursor.position() - before;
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

void BlockReader::markDamagedFromHere() {
    const uint64_t held = std::min(m_heldBytes, m_decodedCapacity - m_heldFrom);
    if (m_filled < held) {
        std::memset(m_decodedBlock.data() + m_filled, 0, held - m_filled);
    }
    m_framesDecoded = m_blockFrameCount;
}

void BlockReader::moveHeldPast(uint64_t need) {
    // Windows hold whole frames, so the frame that ends at need lies in one.
    while (m_heldBytes > 0 && need > m_heldFrom + m_heldBytes) {
        m_heldFrom += m_heldBytes;
        m_filled = 0;
    }
}

// ---- Reading ahead on decode workers ----

int BlockReader::bulkWorkerCount(unsigned hardwareThreads, uint64_t bytesPerSlot) {
    if (bytesPerSlot == 0 || bytesPerSlot > kBulkBudget / 2) {
        return 0;
    }
    // One slot more than threads, so the reader has a block while the others decode.
    const uint64_t fit = kBulkBudget / bytesPerSlot - 1;
    return static_cast<int>(std::max<uint64_t>(std::min<uint64_t>(hardwareThreads, fit), 1));
}

bool BlockReader::readsAhead() {
    if (!m_bulkDecided) {
        decideBulkRead();
    }
    return m_bulkWorkers > 0;
}

void BlockReader::decideBulkRead() {
    m_bulkDecided = true;
    const auto& offsets = m_file.blockIndex();
    if (m_file.usageHint() != 1 || offsets.size() < 3 || m_hardwareThreads <= 1 ||
        !m_decoder->another()) {
        return;
    }
    if (m_readAhead == ReadAhead::withDamageReport && !m_file.damageReport()) {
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

std::unique_ptr<FSEQFile::FrameData> BlockReader::readAhead(uint32_t frame) {
    const auto& offsets = m_file.blockIndex();
    const uint32_t lastServed = m_ring->lastServed();
    uint32_t start = 0;
    if (lastServed != UINT32_MAX && frame >= offsets[lastServed].first) {
        start = lastServed;
    }
    const uint32_t block = findBlock(frame, start);
    const ReadAheadRing::Slot* slot = m_ring->acquire(block);
    m_blocksRead = m_ring->blocksLoaded();
    // As read block by block: a frame laid out in the caller's buffer is not
    // zero-filled before the block's bytes are copied over it, only where
    // the block does not give them.
    auto data = m_layout.newFrameData(frame, false);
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
        data->clearFrom(0);
        return data;
    }
    data->clearFrom(copyFrameFromBlock(slot->decoded.data(), slot->heldSize, offset, *data));
    if (damage &&
        offset + m_layout.usedBytesOfFrame() > std::min(slot->heldSize, slot->damagedFrom)) {
        damage->add(frame, 1,
                    slot->damage.empty() ? fmt::format("block {} is cut short", block)
                                         : slot->damage);
    }
    return data;
}

void BlockReader::loadSlot(uint32_t block, ReadAheadRing::Slot& slot) {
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

void BlockReader::decodeSlot(ReadAheadRing::Slot& slot) {
    auto decoder = m_decoders.take([this] { return m_decoder->another(); });
    decodeSlotWith(*decoder, slot);
    m_decoders.giveBack(std::move(decoder));
}

void BlockReader::decodeSlotWith(BlockDecoder& decoder, ReadAheadRing::Slot& slot) {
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

} // namespace sequence_file::detail
