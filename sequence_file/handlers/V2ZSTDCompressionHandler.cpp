#include "sequence_file/handlers/V2ZSTDCompressionHandler.h"

#include "sequence_file/FrameDamage.h"
#include "sequence_file/LibraryLog.h"
#include "sequence_file/UncompressedFrameData.h"
#include "sequence_file/handlers/DecodeCursor.h"
#include "sequence_file/handlers/SharedWorkers.h"
#include "sequence_file/handlers/ZstdBlockCodec.h"
#include "sequence_file/handlers/ZstdBlockDecoder.h"

#include <algorithm>
#include <fmt/format.h>

namespace {

constexpr uint64_t kBulkBudget = 268435456;

} // namespace

V2ZSTDCompressionHandler::V2ZSTDCompressionHandler(V2FSEQFile* file, const HandlerOptions& options)
    : V2CompressedHandler(file, std::make_unique<ZstdBlockCodec>(options.plannedThreads()),
                          std::make_unique<ZstdBlockDecoder>(), options) {
    LOG_DEBUG("  Prepared to read/write a ZSTD compress fseq file.");
}

V2ZSTDCompressionHandler::~V2ZSTDCompressionHandler() = default;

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
    if (!loadedBlockServes(frame) && m_file.blockIndex().size() <= 1) {
        if (FrameDamage* damage = m_file.damageReport()) {
            damage->add(frame, 1, "the file holds no blocks");
        } else {
            LOG_DEBUG(" getFrame m_frameOffsets size <= 1.");
        }
        return newFrameData(frame);
    }
    return readSequential(frame);
}

void V2ZSTDCompressionHandler::reportNotWithinBlock(uint32_t frame, uint32_t first,
                                                    uint32_t frames) const {
    LOG_ERROR("Frame %d is not within block %d (frames %d to %d).  Aborting frame load.",
              static_cast<int>(frame), static_cast<int>(m_curBlock), static_cast<int>(first),
              static_cast<int>(first + frames));
}

// ---- Reading ahead on decode workers ----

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
    const auto& offsets = m_file.blockIndex();
    if (m_file.usageHint() != 1 || offsets.size() < 3 || m_hardwareThreads <= 1) {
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
                                              ZstdBlockDecoder::decodableLimit(extent.length)));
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

std::unique_ptr<FSEQFile::FrameData> V2ZSTDCompressionHandler::getFrameBulk(uint32_t frame) {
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
    if (damage && offset + usedBytesOfFrame() > slot->heldSize) {
        damage->add(frame, 1,
                    slot->damage.empty() ? fmt::format("block {} is cut short", block)
                                         : slot->damage);
    }
    return data;
}

void V2ZSTDCompressionHandler::loadSlot(uint32_t block, ReadAheadRing::Slot& slot) {
    const BlockExtent extent = blockExtent(block);
    slot.firstFrame = extent.firstFrame;
    slot.decodedSize = static_cast<uint64_t>(extent.frameCount) * m_file.channelCount();
    slot.heldSize = 0;
    slot.damage.clear();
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

void V2ZSTDCompressionHandler::decodeSlot(ReadAheadRing::Slot& slot) {
    auto decoder = m_decoders.take([] { return std::make_unique<ZstdBlockDecoder>(); });
    decodeSlotWith(*decoder, slot);
    m_decoders.giveBack(std::move(decoder));
}

void V2ZSTDCompressionHandler::decodeSlotWith(ZstdBlockDecoder& decoder,
                                              ReadAheadRing::Slot& slot) {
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
        if (damage) {
            cursor.locateDamage(cursor.position(), held);
        } else if (cursor.position() == held) {
            damage = decoder.finish(held); // the checksum behind the frames
        }
        if (damage) {
            if (!m_file.damageReport()) {
                LOG_ERROR("Failed to decompress block %d: %s", static_cast<int>(slot.block),
                          damage);
            } else if (slot.damage.empty()) {
                slot.damage = fmt::format("block {} is damaged: {}", slot.block, damage);
            }
        }
    }
    slot.heldSize = filled;
}
