#pragma once

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace sequence_file::detail {

// The one zstd worker pool of the process, shared by every streaming
// compressor. Made by the first writer that needs it, kept until exit.
class ZstdThreadPool {
  public:
    // The pool (made with threads workers on first use); null if zstd could not make it.
    static ZSTD_threadPool* shared(unsigned threads);

    ZstdThreadPool(const ZstdThreadPool&) = delete;
    ZstdThreadPool& operator=(const ZstdThreadPool&) = delete;
    ~ZstdThreadPool();

  private:
    explicit ZstdThreadPool(unsigned threads);

    ZSTD_threadPool* m_pool;
};

} // namespace sequence_file::detail
