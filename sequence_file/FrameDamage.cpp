#include "sequence_file/FrameDamage.h"

#include <algorithm>
#include <iterator>

namespace sequence_file::detail {

const char* FrameDamage::shortReadCause(uint64_t got) {
    return got == 0 ? "the file holds nothing of them" : "the file holds only part of them";
}

void FrameDamage::add(uint32_t first, uint32_t count, const std::string& cause) {
    if (count == 0) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    const uint64_t last = std::min<uint64_t>(static_cast<uint64_t>(first) + count - 1, UINT32_MAX);
    uint64_t begin = first;
    // Frames already known keep their cause: only the gaps between known
    // stretches are added.
    while (begin <= last) {
        auto next = m_stretches.upper_bound(static_cast<uint32_t>(begin));
        if (next != m_stretches.begin()) {
            const Stretch& before = std::prev(next)->second;
            if (before.last >= begin) {
                begin = static_cast<uint64_t>(before.last) + 1;
                continue;
            }
        }
        const uint64_t end =
            next == m_stretches.end() ? last : std::min<uint64_t>(last, next->first - 1ULL);
        insert(begin, end, cause);
        begin = end + 1;
    }
}

void FrameDamage::insert(uint64_t first, uint64_t last, const std::string& cause) {
    auto next = m_stretches.upper_bound(static_cast<uint32_t>(first));
    if (next != m_stretches.begin()) {
        Stretch& before = std::prev(next)->second;
        if (before.last + 1ULL == first && before.cause == cause) {
            before.last = static_cast<uint32_t>(last);
            if (next != m_stretches.end() && next->first == last + 1 &&
                next->second.cause == cause) {
                before.last = next->second.last;
                m_stretches.erase(next);
            }
            return;
        }
    }
    Stretch stretch{static_cast<uint32_t>(first), static_cast<uint32_t>(last), cause};
    if (next != m_stretches.end() && next->first == last + 1 && next->second.cause == cause) {
        stretch.last = next->second.last;
        m_stretches.erase(next);
    }
    m_stretches.emplace(stretch.first, std::move(stretch));
}

std::vector<FrameDamage::Stretch> FrameDamage::stretches() const {
    const std::lock_guard lock(m_mutex);
    std::vector<Stretch> all;
    all.reserve(m_stretches.size());
    for (const auto& [first, stretch] : m_stretches) {
        all.push_back(stretch);
    }
    return all;
}

uint64_t FrameDamage::frameCount() const {
    const std::lock_guard lock(m_mutex);
    uint64_t frames = 0;
    for (const auto& [first, stretch] : m_stretches) {
        frames += static_cast<uint64_t>(stretch.last) - stretch.first + 1;
    }
    return frames;
}

} // namespace sequence_file::detail
