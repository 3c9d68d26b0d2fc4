#pragma once

#include <zlib.h>

namespace sequence_file::detail {

// Owner of one zlib stream record and of the deflate or inflate state begun on it.
class ZlibStream {
  public:
    ZlibStream();
    ~ZlibStream();
    ZlibStream(const ZlibStream&) = delete;
    ZlibStream& operator=(const ZlibStream&) = delete;

    // Ends any state, clears the record and begins the zlib format; returns zlib's code.
    int beginDeflate(int level);
    int beginInflate();
    void end();

    z_stream* get() { return &m_stream; }

  private:
    enum class Mode { none, deflating, inflating };

    z_stream m_stream;
    Mode m_mode = Mode::none;
};

} // namespace sequence_file::detail
