#include "handlers/ZstdThreadPool.h"

#include <algorithm>

namespace sequence_file::detail {

ZstdThreadPool::ZstdThreadPool(unsigned threads)
    : m_pool(ZSTD_createThreadPool(std::max(threads, 1u))) {}

ZstdThreadPool::~ZstdThreadPool() {
    ZSTD_freeThreadPool(m_pool);
}

ZSTD_threadPool* ZstdThreadPool::shared(unsigned threads) {
    // Function-local static: made once, thread-safe, freed at exit.
    static ZstdThreadPool pool(threads);
    return pool.m_pool;
}

} // namespace sequence_file::detail
