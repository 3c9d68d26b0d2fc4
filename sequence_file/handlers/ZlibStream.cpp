#include "handlers/ZlibStream.h"

#include <cstring>

namespace sequence_file::detail {

ZlibStream::ZlibStream() {
    std::memset(&m_stream, 0, sizeof m_stream);
}

ZlibStream::~ZlibStream() {
    end();
}

int ZlibStream::beginDeflate(int level) {
    end();
    int ret = deflateInit(&m_stream, level);
    if (ret == Z_OK) {
        m_mode = Mode::deflating;
    }
    return ret;
}

int ZlibStream::beginInflate() {
    end();
    int ret = inflateInit(&m_stream);
    if (ret == Z_OK) {
        m_mode = Mode::inflating;
    }
    return ret;
}

void ZlibStream::end() {
    if (m_mode == Mode::deflating) {
        deflateEnd(&m_stream);
    } else if (m_mode == Mode::inflating) {
        inflateEnd(&m_stream);
    }
    m_mode = Mode::none;
    // Zeroed allocator fields make the next init use zlib's own allocator; a second end() finds
    // Mode::none and frees nothing.
    std::memset(&m_stream, 0, sizeof m_stream);
}

} // namespace sequence_file::detail
