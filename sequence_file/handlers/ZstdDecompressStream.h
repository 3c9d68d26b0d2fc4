#pragma once

#include <zstd.h>

namespace sequence_file::detail {

// Owner of one zstd streaming decompressor.
class ZstdDecompressStream {
  public:
    ZstdDecompressStream();
    ~ZstdDecompressStream();
    ZstdDecompressStream(const ZstdDecompressStream&) = delete;
    ZstdDecompressStream& operator=(const ZstdDecompressStream&) = delete;

    ZSTD_DStream* get() const { return m_stream; }
    explicit operator bool() const { return m_stream != nullptr; }

  private:
    ZSTD_DStream* m_stream;
};

} // namespace sequence_file::detail
