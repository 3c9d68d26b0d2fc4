#pragma once

#include <zstd.h>

namespace sequence_file::detail {

// Owner of one zstd compression context.
class ZstdCompressContext {
  public:
    ZstdCompressContext();
    ~ZstdCompressContext();
    ZstdCompressContext(const ZstdCompressContext&) = delete;
    ZstdCompressContext& operator=(const ZstdCompressContext&) = delete;

    ZSTD_CCtx* get() const { return m_cctx; }
    explicit operator bool() const { return m_cctx != nullptr; }

  private:
    ZSTD_CCtx* m_cctx;
};

} // namespace sequence_file::detail
