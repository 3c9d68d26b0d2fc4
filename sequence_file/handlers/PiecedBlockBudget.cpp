#include "handlers/PiecedBlockBudget.h"

#include <algorithm>

namespace sequence_file::detail {

PiecedBlockBudget::PiecedBlockBudget(uint64_t budget, uint64_t reserve)
    : m_budget(budget), m_reserve(reserve) {}

bool PiecedBlockBudget::handOver(uint32_t block, uint64_t fixed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_blocks.empty() && heldBesideNext() + fixed + m_reserve > m_budget) {
        return false;
    }
    m_blocks[block].fixed = fixed;
    m_held += fixed;
    notePeak();
    return true;
}

bool PiecedBlockBudget::grow(uint32_t block, uint64_t bytes) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The next block's own output is what the reserve stands for; the rest
    // has to fit beside it.
    m_freed.wait(lock, [&] {
        return m_abandoned || block == m_next || heldBesideNext() + bytes + m_reserve <= m_budget;
    });
    if (m_abandoned) {
        return false;
    }
    m_blocks[block].granted += bytes;
    m_held += bytes;
    notePeak();
    return true;
}

void PiecedBlockBudget::written(uint32_t block) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_blocks.find(block);
        if (found != m_blocks.end()) {
            m_held -= found->second.fixed + found->second.granted;
            m_blocks.erase(found);
        }
        m_next = std::max(m_next, block + 1);
    }
    m_freed.notify_all();
}

void PiecedBlockBudget::abandon() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_abandoned = true;
    }
    m_freed.notify_all();
}

uint64_t PiecedBlockBudget::peakHeld() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peak;
}

uint64_t PiecedBlockBudget::heldBesideNext() const {
    const auto next = m_blocks.find(m_next);
    return next == m_blocks.end() ? m_held : m_held - next->second.granted;
}

void PiecedBlockBudget::notePeak() {
    m_peak = std::max(m_peak, m_held);
}

} // namespace sequence_file::detail
