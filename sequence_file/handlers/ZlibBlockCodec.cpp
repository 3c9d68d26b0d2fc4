#include "sequence_file/handlers/ZlibBlockCodec.h"

#include "sequence_file/LibraryLog.h"

#include <algorithm>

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
                                     int level, uint32_t block, HeapBuffer& out) const {
    auto& state = static_cast<ZlibCompressor&>(compressor);
    // A reset stream deflates as a new one at the same level would.
    int ret = state.begun && state.level == level ? deflateReset(state.stream.get())
                                                  : state.stream.beginDeflate(level);
    state.begun = ret == Z_OK;
    state.level = level;
    z_stream* zs = state.stream.get();
    if (ret == Z_OK && !out.reserve(deflateBound(zs, size))) {
        ret = Z_MEM_ERROR;
    }
    if (ret != Z_OK) {
        LOG_ERROR("zlib could not compress sequence block %d: %d", static_cast<int>(block), ret);
        return 0;
    }
    // zlib counts in 32 bits: a block beyond 4 GiB goes in pieces.
    uint64_t inGiven = 0;
    uint64_t outGiven = 0;
    zs->avail_in = 0;
    zs->avail_out = 0;
    for (;;) {
        if (zs->avail_in == 0 && inGiven < size) {
            const uint64_t n = std::min<uint64_t>(size - inGiven, UINT32_MAX);
            zs->next_in = const_cast<Bytef*>(data + inGiven);
            zs->avail_in = static_cast<uInt>(n);
            inGiven += n;
        }
        if (zs->avail_out == 0) {
            const uint64_t n = std::min<uint64_t>(out.size() - outGiven, UINT32_MAX);
            zs->next_out = out.data() + outGiven;
            zs->avail_out = static_cast<uInt>(n);
            outGiven += n;
        }
        ret = deflate(zs, inGiven == size ? Z_FINISH : Z_NO_FLUSH);
        if (ret == Z_STREAM_END) {
            return outGiven - zs->avail_out;
        }
        if (ret != Z_OK) {
            break; // Z_BUF_ERROR: no progress possible, the bound was too small
        }
    }
    LOG_ERROR("zlib could not finish sequence block %d: %d", static_cast<int>(block), ret);
    return 0;
}

bool ZlibBlockCodec::beginStream(int level, uint32_t block) {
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
    z_stream* zs = m_stream->get();
    zs->next_in = const_cast<Bytef*>(data);
    zs->avail_in = static_cast<uInt>(size);
    while (zs->avail_in > 0) {
        if (zs->avail_out == 0) {
            sink(m_staging.data(), kStagingSize);
            zs->next_out = m_staging.data();
            zs->avail_out = static_cast<uInt>(kStagingSize);
        }
        int ret = deflate(zs, Z_NO_FLUSH);
        if (ret != Z_OK) {
            LOG_ERROR("zlib could not compress sequence block %d: %d", static_cast<int>(block),
                      ret);
            return false;
        }
    }
    return true;
}

void ZlibBlockCodec::frameFed(const Sink& sink) {
    if (m_stream->get()->avail_out < kStagingFlush) {
        writeStaged(sink);
    }
}

bool ZlibBlockCodec::finishStream(uint32_t block, const Sink& sink) {
    z_stream* zs = m_stream->get();
    bool finished = true;
    for (;;) {
        int ret = deflate(zs, Z_FINISH);
        if (ret == Z_STREAM_END) {
            break;
        }
        if (ret != Z_OK) {
            LOG_ERROR("zlib could not finish sequence block %d: %d", static_cast<int>(block), ret);
            finished = false;
            break;
        }
        writeStaged(sink);
    }
    writeStaged(sink);
    return finished;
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
