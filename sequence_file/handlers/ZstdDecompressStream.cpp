/*
 * Creates a zstd decompression stream on construction and frees it on destruction.
 */
#include "sequence_file/handlers/ZstdDecompressStream.h"

ZstdDecompressStream::ZstdDecompressStream() : m_stream(ZSTD_createDStream()) {}

ZstdDecompressStream::~ZstdDecompressStream() {
    ZSTD_freeDStream(m_stream);
}
