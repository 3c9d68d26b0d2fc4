#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace sequence_file::detail {

// The memory of blocks compressed in pieces, from their hand-over to their
// writing: each holds fixed bytes (its compressor, its input) and an output
// that grows in steps granted here. The block written next is granted every
// step at once, up to the largest output a block may have (the reserve),
// so it never waits and the writer always gets it; a later block is granted
// a step only while the whole still fits the budget beside that reserve,
// and waits otherwise until a block before it is written. What the blocks
// hold at once thus never exceeds the budget, whatever they compress to.
class PiecedBlockBudget {
  public:
    PiecedBlockBudget(uint64_t budget, uint64_t reserve);
    PiecedBlockBudget(const PiecedBlockBudget&) = delete;
    PiecedBlockBudget& operator=(const PiecedBlockBudget&) = delete;

    // On the writer's thread, blocks in the order of their numbers from 0:
    // counts the block in when its fixed bytes fit beside those in flight
    // (one always does when none is); false leaves it out. Checked and
    // counted at once, so that no output granted in between is overlooked.
    bool handOver(uint32_t block, uint64_t fixed);
    // On a worker: waits until the block's output may grow by bytes; false
    // once the file is abandoned.
    bool grow(uint32_t block, uint64_t bytes);
    // The block is written (or given up): what it held is free, and the
    // next block is the one written next.
    void written(uint32_t block);
    // Wakes every waiting worker for good: nothing will be written any more.
    void abandon();

    // The most the blocks held at once, fixed bytes and granted output.
    uint64_t peakHeld() const;

  private:
    struct Held {
        uint64_t fixed = 0;
        uint64_t granted = 0;
    };

    // With the lock held: what the blocks hold beside the next one's output.
    uint64_t heldBesideNext() const;
    void notePeak();

    const uint64_t m_budget;
    const uint64_t m_reserve;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    std::map<uint32_t, Held> m_blocks;
    uint64_t m_held = 0;
    uint64_t m_peak = 0;
    uint32_t m_next = 0;
    bool m_abandoned = false;
};

} // namespace sequence_file::detail
