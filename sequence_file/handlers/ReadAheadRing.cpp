#include "handlers/ReadAheadRing.h"

#include <algorithm>
#include <utility>

namespace sequence_file::detail {

ReadAheadRing::ReadAheadRing(std::shared_ptr<WorkerPool> pool, size_t workers, uint32_t blocks,
                             Load load, Decode decode)
    : m_workers(workers), m_blocks(blocks), m_load(std::move(load)), m_decode(std::move(decode)),
      m_slots(workers + 1), m_states(workers + 1, State::free), m_tickets(workers + 1),
      m_pool(std::move(pool)) {}

ReadAheadRing::~ReadAheadRing() {
    // The pool is shared: blocks not yet decoding are given up, and the
    // decodes that run are waited for before the slots go.
    for (const WorkerPool::Ticket& ticket : m_tickets) {
        m_pool->cancel(ticket);
        m_pool->wait(ticket);
    }
}

const ReadAheadRing::Slot* ReadAheadRing::acquire(uint32_t block) {
    if (block >= m_blocks) {
        return nullptr;
    }
    const uint32_t ring = static_cast<uint32_t>(m_slots.size());
    if (block == m_lastServed) {
        // Decoded, and only this thread frees it: no lock needed.
        return &m_slots[block % ring];
    }
    if (block < m_windowStart || block > m_nextToLoad) {
        // A jump: drop the whole window and start it afresh here.
        dropAll();
        m_nextToLoad = block;
        m_windowStart = block;
    } else {
        while (m_windowStart < block) {
            release(m_windowStart);
            ++m_windowStart;
        }
    }
    const uint32_t aheadEnd =
        static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(block) + ring, m_blocks));
    while (m_nextToLoad < aheadEnd) {
        queue(m_nextToLoad);
        ++m_nextToLoad;
    }
    const uint32_t index = block % ring;
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_states[index] == State::decoded; });
    m_lastServed = block;
    return &m_slots[index];
}

void ReadAheadRing::dropAll() {
    std::unique_lock lock(m_mutex);
    for (State& state : m_states) {
        m_changed.wait(lock, [&] { return state != State::decoding; });
        state = State::free;
    }
    m_lastServed = UINT32_MAX;
}

void ReadAheadRing::release(uint32_t block) {
    const uint32_t index = block % static_cast<uint32_t>(m_slots.size());
    std::unique_lock lock(m_mutex);
    if (m_states[index] != State::free && m_slots[index].block == block) {
        m_changed.wait(lock, [&] { return m_states[index] != State::decoding; });
        m_states[index] = State::free;
    }
}

void ReadAheadRing::queue(uint32_t block) {
    const uint32_t index = block % static_cast<uint32_t>(m_slots.size());
    {
        // The block that had the slot was released when the window passed it.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_states[index] == State::free; });
    }
    Slot& slot = m_slots[index];
    slot.block = block;
    m_load(block, slot);
    ++m_blocksLoaded;
    {
        std::lock_guard lock(m_mutex);
        m_states[index] = State::decoding;
    }
    try {
        m_tickets[index] = m_pool->submit([this, index](size_t worker) {
            // Decoded even if the decode throws (the pool logs it): the reader
            // waits for the slot and then finds what was decoded.
            struct Done {
                ReadAheadRing& ring;
                uint32_t index;
                ~Done() { ring.markDecoded(index); }
            } done{*this, index};
            try {
                m_decode(worker, m_slots[index]);
            } catch (...) {
                // What the slot holds may be an earlier block's bytes.
                m_slots[index].decodedSize = 0;
                throw;
            }
        });
    } catch (...) {
        // Never handed to a worker: the reader must not wait for it.
        m_slots[index].decodedSize = 0;
        markDecoded(index);
        throw;
    }
}

void ReadAheadRing::markDecoded(uint32_t index) {
    {
        std::lock_guard lock(m_mutex);
        m_states[index] = State::decoded;
    }
    m_changed.notify_all();
}

} // namespace sequence_file::detail
