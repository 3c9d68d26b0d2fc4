#include "handlers/ZstdDecompressStream.h"

namespace sequence_file::detail {

ZstdDecompressStream::ZstdDecompressStream() : m_stream(ZSTD_createDStream()) {}

ZstdDecompressStream::~ZstdDecompressStream() {
    ZSTD_freeDStream(m_stream);
}

} // namespace sequence_file::detail
