#include "handlers/ZlibBlockCodec.h"

#include "LibraryLog.h"

#include <algorithm>
#include <functional>

namespace sequence_file::detail {

namespace {

constexpr size_t kStagingSize = 33554432;
constexpr size_t kStagingFlush = 16777216;
constexpr int kDefaultLevel = 3;

class ZlibCompressor : public BlockCodec::Compressor {
  public:
    ZlibStream stream;
    int level = 0;
    bool begun = false;
};

// Where deflate writes is a staging area of kStagingSize bytes, handed on
// when it is full, after a frame once less than kStagingFlush of it is left,
// and while the stream ends. Where stored blocks (level 0) fall depends on
// the pieces deflate is fed and on the room it has, so a whole block is
// deflated with the same pieces and the same room as the stream is.
using StagingRefill = std::function<void()>;

int deflatePiece(z_stream* zs, const uint8_t* data, size_t size, const StagingRefill& refill) {
    zs->next_in = const_cast<Bytef*>(data);
    zs->avail_in = static_cast<uInt>(size);
    while (zs->avail_in > 0) {
        if (zs->avail_out == 0) {
            refill();
        }
        const int ret = deflate(zs, Z_NO_FLUSH);
        if (ret != Z_OK) {
            return ret;
        }
    }
    return Z_OK;
}

// The frames of a block, each piece by piece, as the stream takes them.
int deflateFrames(z_stream* zs, const uint8_t* data, size_t size,
                  const BlockCodec::FramePieces& pieces, const StagingRefill& refill) {
    size_t frameBytes = 0;
    for (size_t length : pieces) {
        frameBytes += length;
    }
    const BlockCodec::FramePieces whole{size};
    const BlockCodec::FramePieces& frame = frameBytes == 0 ? whole : pieces;
    size_t at = 0;
    do {
        for (size_t length : frame) {
            const size_t n = std::min(length, size - at);
            const int ret = deflatePiece(zs, data + at, n, refill);
            if (ret != Z_OK) {
                return ret;
            }
            at += n;
        }
        if (zs->avail_out < kStagingFlush) {
            refill();
        }
    } while (at < size);
    return Z_OK;
}

// Z_STREAM_END once the stream is complete, else zlib's code.
int deflateToEnd(z_stream* zs, const StagingRefill& refill) {
    for (;;) {
        const int ret = deflate(zs, Z_FINISH);
        if (ret != Z_OK) {
            return ret;
        }
        refill();
    }
}

} // namespace

int ZlibBlockCodec::levelFor(int configured) {
    return configured < 0 || configured > 9 ? kDefaultLevel : configured;
}

int ZlibBlockCodec::blockLevel(int configured, bool) const {
    return levelFor(configured);
}

std::unique_ptr<BlockCodec::Compressor> ZlibBlockCodec::newCompressor() const {
    return std::make_unique<ZlibCompressor>();
}

uint64_t ZlibBlockCodec::compressorMemory(int, uint64_t blockBytes) const {
    // The deflate state of the default window and memory level, and the
    // output bound of deflateBound.
    constexpr uint64_t kDeflateState = 262144;
    return kDeflateState + blockBytes + (blockBytes >> 12) + (blockBytes >> 14) +
           (blockBytes >> 25) + 13 + 6;
}

size_t ZlibBlockCodec::compressBlock(Compressor& compressor, const uint8_t* data, size_t size,
                                     const FramePieces& pieces, int level, uint32_t block,
                                     HeapBuffer& out) const {
    auto& state = static_cast<ZlibCompressor&>(compressor);
    // A reset stream deflates as a new one at the same level would.
    int ret = state.begun && state.level == level ? deflateReset(state.stream.get())
                                                  : state.stream.beginDeflate(level);
    state.begun = ret == Z_OK;
    state.level = level;
    z_stream* zs = state.stream.get();
    // The staging areas lie one after the other in out, so the last one
    // still has its full room when the output reaches the bound.
    if (ret == Z_OK && !out.reserve(deflateBound(zs, size) + kStagingSize)) {
        ret = Z_MEM_ERROR;
    }
    if (ret != Z_OK) {
        LOG_ERROR("zlib could not compress sequence block %d: %d", static_cast<int>(block), ret);
        return 0;
    }
    zs->next_out = out.data();
    const StagingRefill nextArea = [zs, &out] {
        const size_t used = static_cast<size_t>(zs->next_out - out.data());
        zs->avail_out = static_cast<uInt>(std::min(kStagingSize, out.size() - used));
    };
    nextArea();
    ret = deflateFrames(zs, data, size, pieces, nextArea);
    if (ret != Z_OK) {
        LOG_ERROR("zlib could not compress sequence block %d: %d", static_cast<int>(block), ret);
        return 0;
    }
    ret = deflateToEnd(zs, nextArea);
    if (ret != Z_STREAM_END) {
        LOG_ERROR("zlib could not finish sequence block %d: %d", static_cast<int>(block), ret);
        return 0;
    }
    return static_cast<size_t>(zs->next_out - out.data());
}

bool ZlibBlockCodec::beginStream(int level, uint32_t block, uint64_t) {
    if (m_staging.empty() && !m_staging.allocate(kStagingSize, false)) {
        LOG_ERROR("zlib could not compress sequence block %d: %d", static_cast<int>(block),
                  Z_MEM_ERROR);
        return false;
    }
    if (!m_stream) {
        m_stream = std::make_unique<ZlibStream>();
    }
    int ret = m_stream->beginDeflate(level);
    if (ret != Z_OK) {
        LOG_ERROR("zlib could not compress sequence block %d: %d", static_cast<int>(block), ret);
        return false;
    }
    z_stream* zs = m_stream->get();
    zs->next_out = m_staging.data();
    zs->avail_out = static_cast<uInt>(kStagingSize);
    return true;
}

bool ZlibBlockCodec::feedStream(const uint8_t* data, size_t size, uint32_t block,
                                const Sink& sink) {
    const int ret = deflatePiece(m_stream->get(), data, size, [&] { writeStaged(sink); });
    if (ret != Z_OK) {
        LOG_ERROR("zlib could not compress sequence block %d: %d", static_cast<int>(block), ret);
        return false;
    }
    return true;
}

void ZlibBlockCodec::frameFed(const Sink& sink) {
    if (m_stream->get()->avail_out < kStagingFlush) {
        writeStaged(sink);
    }
}

bool ZlibBlockCodec::finishStream(uint32_t block, const Sink& sink) {
    const int ret = deflateToEnd(m_stream->get(), [&] { writeStaged(sink); });
    writeStaged(sink);
    if (ret != Z_STREAM_END) {
        LOG_ERROR("zlib could not finish sequence block %d: %d", static_cast<int>(block), ret);
        return false;
    }
    return true;
}

void ZlibBlockCodec::writeStaged(const Sink& sink) {
    z_stream* zs = m_stream->get();
    const size_t staged = kStagingSize - zs->avail_out;
    if (staged > 0) {
        sink(m_staging.data(), staged);
    }
    zs->next_out = m_staging.data();
    zs->avail_out = static_cast<uInt>(kStagingSize);
}

} // namespace sequence_file::detail
