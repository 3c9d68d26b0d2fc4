#include "sequence_file/handlers/ZstdBlockCodec.h"

#include "sequence_file/LibraryLog.h"
#include "sequence_file/handlers/ZstdThreadPool.h"

// The estimates of compressor memory are of zstd's static interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <algorithm>
#include <zstd.h>

namespace {

constexpr size_t kStagingSize = 33554432;
constexpr size_t kStagingFlush = 16777216;
constexpr int kDefaultLevel = 3;
constexpr int kFirstBlockLevel = -5;
constexpr unsigned kNegativeLevelsVersion = 10306;

class ZstdCompressor : public BlockCodec::Compressor {
  public:
    ZstdCompressContext context;
};

} // namespace

ZstdBlockCodec::ZstdBlockCodec(unsigned hardwareThreads) : m_hardwareThreads(hardwareThreads) {}

int ZstdBlockCodec::levelFor(int configured, bool firstBlock, unsigned libraryVersion) {
    int level = configured;
    if (level == -99 || level < -25 || level > 25) {
        level = kDefaultLevel;
    }
    if (libraryVersion < kNegativeLevelsVersion) {
        // Older libraries know no negative (fast) levels.
        return std::max(level, 0);
    }
    // The short first block is made fast so playback can begin at once.
    return firstBlock ? kFirstBlockLevel : level;
}

int ZstdBlockCodec::blockLevel(int configured, bool firstBlock) const {
    return levelFor(configured, firstBlock, ZSTD_versionNumber());
}

std::unique_ptr<BlockCodec::Compressor> ZstdBlockCodec::newCompressor() const {
    return std::make_unique<ZstdCompressor>();
}

uint64_t ZstdBlockCodec::compressorMemory(int level, uint64_t blockBytes) const {
    // zstd sizes its tables for the block it is given, up to the level's own.
    const ZSTD_compressionParameters params = ZSTD_getCParams(level, blockBytes, 0);
    return ZSTD_estimateCCtxSize_usingCParams(params) + ZSTD_compressBound(blockBytes);
}

size_t ZstdBlockCodec::compressBlock(Compressor& compressor, const uint8_t* data, size_t size,
                                     const FramePieces&, int level, uint32_t,
                                     HeapBuffer& out) const {
    ZSTD_CCtx* cctx = static_cast<ZstdCompressor&>(compressor).context.get();
    const char* failure = nullptr;
    size_t ret = 0;
    if (!cctx) {
        failure = "no compression context";
    } else if (!out.reserve(ZSTD_compressBound(size))) {
        // The bound is only reserved: pages the output never reaches stay untouched.
        failure = "no memory for the compressed block";
    } else {
        // A reused compressor starts from zstd's defaults again, as a new one would.
        ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
        ret = ZSTD_compress2(cctx, out.data(), out.size(), data, size);
        if (ZSTD_isError(ret)) {
            failure = ZSTD_getErrorName(ret);
        }
    }
    if (failure) {
        LOG_ERROR("ZSTD block compression failed: %s", failure);
        return 0;
    }
    return ret;
}

bool ZstdBlockCodec::beginStream(int level, uint32_t block, uint64_t blockBytes) {
    if (m_staging.empty() && !m_staging.allocate(kStagingSize, false)) {
        LOG_ERROR("zstd could not compress sequence block %d: %s", static_cast<int>(block),
                  "no memory for the output buffer");
        return false;
    }
    if (!m_cctx) {
        m_cctx = std::make_unique<ZstdCompressContext>();
    }
    ZSTD_CCtx* cctx = m_cctx->get();
    if (!cctx) {
        LOG_ERROR("zstd could not compress sequence block %d: %s", static_cast<int>(block),
                  "no compression context");
        return false;
    }
    m_out = {m_staging.data(), m_staging.size(), 0};
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_only);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    // With its size known, the block's zstd frame records it and zstd sizes
    // its tables for it, as a one-shot compression does. At least one
    // worker, whatever the machine: zstd's multi-threaded output does not
    // depend on the number of workers, its single-threaded output does
    // differ from it.
    if (blockBytes != kUnknownSize) {
        ZSTD_CCtx_setPledgedSrcSize(cctx, blockBytes);
    }
    const unsigned workers = std::max(m_hardwareThreads, 1u);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, static_cast<int>(workers));
    ZSTD_CCtx_refThreadPool(cctx, ZstdThreadPool::shared(workers));
    return true;
}

bool ZstdBlockCodec::feedStream(const uint8_t* data, size_t size, uint32_t block,
                                const Sink& sink) {
    ZSTD_inBuffer input{data, size, 0};
    while (input.pos < input.size) {
        flushStaging(kStagingFlush, sink);
        size_t ret = ZSTD_compressStream2(m_cctx->get(), &m_out, &input, ZSTD_e_continue);
        if (ZSTD_isError(ret)) {
            LOG_ERROR("zstd could not compress sequence block %d: %s", static_cast<int>(block),
                      ZSTD_getErrorName(ret));
            return false;
        }
    }
    return true;
}

void ZstdBlockCodec::frameFed(const Sink& sink) {
    flushStaging(kStagingFlush, sink);
}

bool ZstdBlockCodec::finishStream(uint32_t block, const Sink& sink) {
    if (!m_out.dst) {
        return true;
    }
    bool finished = true;
    ZSTD_inBuffer none{nullptr, 0, 0};
    for (;;) {
        size_t ret = ZSTD_compressStream2(m_cctx->get(), &m_out, &none, ZSTD_e_end);
        if (ZSTD_isError(ret)) {
            LOG_ERROR("zstd could not finish sequence block %d: %s", static_cast<int>(block),
                      ZSTD_getErrorName(ret));
            finished = false;
            break;
        }
        if (ret == 0) {
            break;
        }
        flushStaging(0, sink);
    }
    flushStaging(0, sink);
    return finished;
}

void ZstdBlockCodec::flushStaging(size_t above, const Sink& sink) {
    if (m_out.pos > above) {
        sink(static_cast<const uint8_t*>(m_out.dst), m_out.pos);
        m_out.pos = 0;
    }
}
