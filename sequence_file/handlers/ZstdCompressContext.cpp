/*
 * Creates a zstd compression context on construction and frees it on destruction.
 */
#include "sequence_file/handlers/ZstdCompressContext.h"

ZstdCompressContext::ZstdCompressContext() : m_cctx(ZSTD_createCCtx()) {}

ZstdCompressContext::~ZstdCompressContext() {
    ZSTD_freeCCtx(m_cctx);
}
