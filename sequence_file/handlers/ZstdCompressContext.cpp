#include "handlers/ZstdCompressContext.h"

namespace sequence_file::detail {

ZstdCompressContext::ZstdCompressContext() : m_cctx(ZSTD_createCCtx()) {}

ZstdCompressContext::~ZstdCompressContext() {
    ZSTD_freeCCtx(m_cctx);
}

} // namespace sequence_file::detail
