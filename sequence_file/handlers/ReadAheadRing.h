#pragma once

#include "handlers/UninitializedAllocator.h"
#include "handlers/WorkerPool.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sequence_file::detail {

// Blocks decoded ahead of a reader that reads every frame in order.
//
// The reading thread reads the compressed bytes of the blocks ahead into a
// ring of slots (block b lives in slot b mod the number of slots) and hands
// them to decode workers; acquire() waits for the block asked for and moves
// the window on. A jump backwards or beyond the window drops every slot and
// starts afresh there. How a block is read and decoded is the caller's: the
// load callback runs on the reading thread, the decode callback on a worker,
// told which worker it is so that it can keep one decoder per worker.
class ReadAheadRing {
  public:
    struct Slot {
        uint32_t block = 0;
        uint32_t firstFrame = 0;
        std::vector<uint8_t> compressed;
        // Only grows: reused from block to block, never zero-filled, so
        // that only what decoding writes costs memory.
        std::vector<uint8_t, UninitializedAllocator<uint8_t>> decoded;
        // Bytes of decoded that belong to the block; 0 when its decode
        // failed.
        uint64_t decodedSize = 0;
        // The front of them that decoding produced (before any damage); the
        // rest of the block reads as zeros, whatever the header claims.
        uint64_t heldSize = 0;
        // Why the frames past heldSize are not the block's own, for a
        // damage report (empty: no report, or nothing wrong).
        std::string damage;
        // Frames that reach past this are reported with damage: it can lie
        // before heldSize, where the check behind the frames failed.
        uint64_t damagedFrom = UINT64_MAX;
    };
    using Load = std::function<void(uint32_t block, Slot& slot)>;
    using Decode = std::function<void(size_t worker, Slot& slot)>;

    // At most workers blocks decoded at once on the pool's threads, and
    // workers + 1 slots, for blocks 0 to blocks - 1. Decode is told the
    // pool's worker index (0 to the pool's threadCount() - 1).
    ReadAheadRing(std::shared_ptr<WorkerPool> pool, size_t workers, uint32_t blocks, Load load,
                  Decode decode);
    // Lets a decode that runs finish and drops the blocks not yet decoded.
    ~ReadAheadRing();
    ReadAheadRing(const ReadAheadRing&) = delete;
    ReadAheadRing& operator=(const ReadAheadRing&) = delete;

    // The decoded slot of the block; null for a block past the last one.
    const Slot* acquire(uint32_t block);
    // The block last handed out, or UINT32_MAX before the first.
    uint32_t lastServed() const { return m_lastServed; }

    // Blocks decoded at once on other threads (0 when the pool has none).
    size_t threadCount() const { return m_pool->threadCount() > 0 ? m_workers : 0; }
    size_t slotCount() const { return m_slots.size(); }
    // Blocks read from the file so far.
    uint64_t blocksLoaded() const { return m_blocksLoaded; }

  private:
    enum class State { free, decoding, decoded };

    void dropAll();
    void release(uint32_t block);
    void queue(uint32_t block);
    void markDecoded(uint32_t index);

    size_t m_workers;
    uint32_t m_blocks;
    Load m_load;
    Decode m_decode;
    std::vector<Slot> m_slots;
    // Guarded by m_mutex; a slot's other fields belong to the reading
    // thread while it is free or decoded, to its worker while decoding.
    std::vector<State> m_states;
    // The job of each slot last handed to the pool (the reading thread's).
    std::vector<WorkerPool::Ticket> m_tickets;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint32_t m_nextToLoad = 0;
    uint32_t m_windowStart = 0;
    uint32_t m_lastServed = UINT32_MAX;
    uint64_t m_blocksLoaded = 0;
    std::shared_ptr<WorkerPool> m_pool;
};

} // namespace sequence_file::detail
