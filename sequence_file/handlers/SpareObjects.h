#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace sequence_file::detail {

// Costly per-job state (a compressor, a decoder) kept for reuse by the jobs
// of one owner on a shared pool. A job takes one, or makes one when none is
// spare, and gives it back when done: as many are made as the owner's jobs
// ever ran at once, not one for every thread of the pool.
template <typename T> class SpareObjects {
  public:
    template <typename Make> std::unique_ptr<T> take(Make make) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_spare.empty()) {
                std::unique_ptr<T> object = std::move(m_spare.back());
                m_spare.pop_back();
                return object;
            }
        }
        return make();
    }

    void giveBack(std::unique_ptr<T> object) {
        if (!object) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_spare.push_back(std::move(object));
    }

  private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<T>> m_spare;
};

} // namespace sequence_file::detail
