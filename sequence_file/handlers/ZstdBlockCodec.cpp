#include "handlers/ZstdBlockCodec.h"

#include "LibraryLog.h"
#include "handlers/ZstdThreadPool.h"

// The estimates of compressor memory are of zstd's static interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <algorithm>
#include <utility>
#include <zstd.h>

namespace sequence_file::detail {

namespace {

constexpr size_t kStagingSize = 33554432;
constexpr size_t kStagingFlush = 16777216;
constexpr int kDefaultLevel = 3;
constexpr int kFirstBlockLevel = -5;
constexpr unsigned kNegativeLevelsVersion = 10306;
// At the highest levels zstd sizes a compressor's match tables by the block:
// level 22 and a 48 MB block take 641 MiB, more than the whole in-flight
// budget, and a file of 16 M channels has such blocks. No compressor takes
// more than half the budget: past that its tables remember fewer positions
// (the window and the level stay), which costs a little ratio, never
// decodability.
constexpr uint64_t kCompressorCeiling = 268435456;
// A stream of a block too large to be gathered whole takes this much at most,
// its workers' compressors and jobs and the input they share.
constexpr uint64_t kStreamBudget = 536870912;
constexpr int kMinWindowLog = 20;
constexpr int kMaxHint = 1 << 30;

class ZstdCompressor : public BlockCodec::Compressor {
  public:
    ZstdCompressContext context;
};

// The table sizes zstd would choose for a block of blockBytes at level,
// lowered until a compressor with them fits the ceiling. Both logs stay at
// zstd's choice whenever that fits, so such blocks keep their bytes.
struct TableLogs {
    int windowLog = 0; // 0: zstd's own choice
    int chainLog = 0;
    int hashLog = 0;
};

// zstd reads a size of 0 as unknown and would size for the largest block.
int sizeHint(uint64_t blockBytes) {
    return static_cast<int>(std::clamp<uint64_t>(blockBytes, 1, kMaxHint));
}

// A compressor's memory; a stream's holds its window of input and a staged
// block of output as well.
enum class Use { wholeBlock, stream };

uint64_t estimate(int level, uint64_t blockBytes, const TableLogs& logs,
                  Use use = Use::wholeBlock) {
    ZSTD_CCtx_params* params = ZSTD_createCCtxParams();
    if (!params) {
        return 0;
    }
    ZSTD_CCtxParams_init(params, level);
    ZSTD_CCtxParams_setParameter(params, ZSTD_c_srcSizeHint, sizeHint(blockBytes));
    ZSTD_CCtxParams_setParameter(params, ZSTD_c_windowLog, logs.windowLog);
    ZSTD_CCtxParams_setParameter(params, ZSTD_c_chainLog, logs.chainLog);
    ZSTD_CCtxParams_setParameter(params, ZSTD_c_hashLog, logs.hashLog);
    const size_t bytes = use == Use::stream ? ZSTD_estimateCStreamSize_usingCCtxParams(params)
                                            : ZSTD_estimateCCtxSize_usingCCtxParams(params);
    ZSTD_freeCCtxParams(params);
    return bytes;
}

// windowLog 0 keeps zstd's window for the block.
TableLogs tableLogs(int level, uint64_t blockBytes, int windowLog = 0) {
    TableLogs logs;
    logs.windowLog = windowLog;
    if (estimate(level, blockBytes, logs) <= kCompressorCeiling) {
        return logs;
    }
    ZSTD_compressionParameters chosen = ZSTD_getCParams(level, sizeHint(blockBytes), 0);
    if (windowLog > 0) {
        chosen.windowLog = static_cast<unsigned>(windowLog);
        chosen = ZSTD_adjustCParams(chosen, 0, 0);
    }
    logs.chainLog = static_cast<int>(chosen.chainLog);
    logs.hashLog = static_cast<int>(chosen.hashLog);
    while (estimate(level, blockBytes, logs) > kCompressorCeiling &&
           (logs.chainLog > ZSTD_CHAINLOG_MIN || logs.hashLog > ZSTD_HASHLOG_MIN)) {
        // The larger table goes first, the chain table when they are alike.
        if (logs.chainLog >= logs.hashLog && logs.chainLog > ZSTD_CHAINLOG_MIN) {
            --logs.chainLog;
        } else {
            --logs.hashLog;
        }
    }
    return logs;
}

// Starts a new frame on cctx with the block's level and table sizes, with its
// content checksum; zstd's error for the first parameter it refused, or null.
// A refused one would leave zstd's default in its place: a block without its
// checksum, or with tables past the memory budget.
const char* configure(ZSTD_CCtx* cctx, int level, const TableLogs& logs) {
    const std::pair<ZSTD_cParameter, int> parameters[] = {
        {ZSTD_c_compressionLevel, level},   {ZSTD_c_checksumFlag, 1},
        {ZSTD_c_windowLog, logs.windowLog}, {ZSTD_c_chainLog, logs.chainLog},
        {ZSTD_c_hashLog, logs.hashLog},
    };
    for (const auto& [parameter, value] : parameters) {
        const size_t ret = ZSTD_CCtx_setParameter(cctx, parameter, value);
        if (ZSTD_isError(ret)) {
            return ZSTD_getErrorName(ret);
        }
    }
    return nullptr;
}

// Readies a worker's compressor for a block of size bytes at level and
// reserves the block's output bound; the reason when it cannot.
const char* prepareBlock(ZSTD_CCtx* cctx, HeapBuffer& out, int level, uint64_t size) {
    if (!cctx) {
        return "no compression context";
    }
    // The bound is only reserved: pages the output never reaches stay untouched.
    if (!out.reserve(ZSTD_compressBound(size))) {
        return "no memory for the compressed block";
    }
    // A reused compressor starts from zstd's defaults again, as a new one would.
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    return configure(cctx, level, tableLogs(level, size));
}

// zstd's output within the room granted so far: more is asked for only
// once zstd has filled it, a step at a time, so a block that compresses well
// holds little whatever its bound.
class GrantedOutput {
  public:
    static constexpr size_t kStep = 1048576;

    GrantedOutput(HeapBuffer& out, const BlockCodec::GrowOutput& grow)
        : m_grow(grow), m_buffer{out.data(), 0, 0}, m_bound(out.size()) {}

    ZSTD_outBuffer& buffer() { return m_buffer; }
    // Room for zstd to write into; false when the block is given up, or
    // (logged) when zstd would pass the bound it gave.
    bool makeRoom() {
        if (m_buffer.pos < m_buffer.size) {
            return true;
        }
        const size_t step = std::min(kStep, m_bound - m_buffer.size);
        if (step == 0) {
            LOG_ERROR("ZSTD block compression failed: %s", "output past its bound");
            return false;
        }
        if (!m_grow(step)) {
            return false;
        }
        m_buffer.size += step;
        return true;
    }

  private:
    const BlockCodec::GrowOutput& m_grow;
    ZSTD_outBuffer m_buffer;
    const size_t m_bound;
};

// One call of zstd's stream: false after zstd's failure (logged); remaining
// is what zstd still has to flush.
bool streamStep(ZSTD_CCtx* cctx, GrantedOutput& output, ZSTD_inBuffer& input,
                ZSTD_EndDirective directive, size_t& remaining) {
    remaining = ZSTD_compressStream2(cctx, &output.buffer(), &input, directive);
    if (ZSTD_isError(remaining)) {
        LOG_ERROR("ZSTD block compression failed: %s", ZSTD_getErrorName(remaining));
        return false;
    }
    return true;
}

// zstd's workers take a stream in jobs of four windows, and each holds its
// compressor, its job and the job's output; the input they share holds two
// jobs more and the window. As many workers as fit the budget, and a smaller
// window when not even one would.
struct StreamPlan {
    TableLogs logs;
    unsigned workers = 1;
};

StreamPlan streamPlan(int level, uint64_t blockBytes, unsigned threads) {
    StreamPlan plan;
    int window = static_cast<int>(ZSTD_getCParams(level, sizeHint(blockBytes), 0).windowLog);
    for (;;) {
        plan.logs = tableLogs(level, blockBytes, plan.logs.windowLog);
        const uint64_t job = uint64_t{1} << std::max(window + 2, kMinWindowLog);
        const uint64_t perWorker = estimate(level, blockBytes, plan.logs) + 2 * job;
        const uint64_t shared = 2 * job + (uint64_t{1} << window);
        if (shared + perWorker <= kStreamBudget || window <= kMinWindowLog) {
            const uint64_t fit = shared < kStreamBudget ? (kStreamBudget - shared) / perWorker : 1;
            plan.workers =
                static_cast<unsigned>(std::clamp<uint64_t>(fit, 1, std::max(threads, 1u)));
            return plan;
        }
        plan.logs.windowLog = --window;
    }
}

} // namespace

ZstdBlockCodec::ZstdBlockCodec(unsigned hardwareThreads) : m_hardwareThreads(hardwareThreads) {}

// Out-of-range values become the default before the library check: 30 gives 3, while -7 with an
// older library gives 0 even for a first block. A newer library gives -5 for a first block
// whatever was configured.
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
    return estimate(level, blockBytes, tableLogs(level, blockBytes)) +
           ZSTD_compressBound(blockBytes);
}

size_t ZstdBlockCodec::compressBlock(Compressor& compressor, const uint8_t* data, size_t size,
                                     const FramePieces&, int level, uint32_t,
                                     HeapBuffer& out) const {
    ZSTD_CCtx* cctx = static_cast<ZstdCompressor&>(compressor).context.get();
    const char* failure = prepareBlock(cctx, out, level, size);
    size_t ret = 0;
    if (!failure) {
        ret = ZSTD_compress2(cctx, out.data(), out.size(), data, size);
        failure = ZSTD_isError(ret) ? ZSTD_getErrorName(ret) : nullptr;
    }
    if (failure) {
        LOG_ERROR("ZSTD block compression failed: %s", failure);
        return 0;
    }
    return ret;
}

bool ZstdBlockCodec::compressesInPieces() const {
    return true;
}

uint64_t ZstdBlockCodec::pieceCompressorMemory(int level, uint64_t blockBytes) const {
    return estimate(level, blockBytes, tableLogs(level, blockBytes), Use::stream);
}

uint64_t ZstdBlockCodec::outputBound(uint64_t blockBytes) const {
    return ZSTD_compressBound(blockBytes);
}

size_t ZstdBlockCodec::compressPieces(Compressor& compressor, uint64_t blockBytes,
                                      const NextPiece& next, const GrowOutput& grow, int level,
                                      uint32_t, HeapBuffer& out) const {
    ZSTD_CCtx* cctx = static_cast<ZstdCompressor&>(compressor).context.get();
    const char* failure = prepareBlock(cctx, out, level, blockBytes);
    if (!failure) {
        // zstd's single-threaded stream: its bytes depend on the block's
        // size and level, never on the pieces it is fed in. With the size
        // pledged, the frame records it and the tables are sized for it.
        const size_t pledged = ZSTD_CCtx_setPledgedSrcSize(cctx, blockBytes);
        failure = ZSTD_isError(pledged) ? ZSTD_getErrorName(pledged) : nullptr;
    }
    if (failure) {
        LOG_ERROR("ZSTD block compression failed: %s", failure);
        return 0;
    }
    GrantedOutput output(out, grow);
    size_t remaining = 0;
    const uint8_t* piece = nullptr;
    for (size_t size = next(piece); size > 0; size = next(piece)) {
        ZSTD_inBuffer input{piece, size, 0};
        while (input.pos < input.size) {
            if (!output.makeRoom() ||
                !streamStep(cctx, output, input, ZSTD_e_continue, remaining)) {
                return 0;
            }
        }
    }
    ZSTD_inBuffer none{nullptr, 0, 0};
    do {
        if (!output.makeRoom() || !streamStep(cctx, output, none, ZSTD_e_end, remaining)) {
            return 0;
        }
    } while (remaining > 0);
    return output.buffer().pos;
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
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    const StreamPlan plan = streamPlan(level, blockBytes, m_hardwareThreads);
    if (const char* failure = configure(cctx, level, plan.logs)) {
        LOG_ERROR("zstd could not compress sequence block %d: %s", static_cast<int>(block),
                  failure);
        return false;
    }
    // With its size known, the block's zstd frame records it and zstd sizes
    // its tables for it, as a one-shot compression does. At least one
    // worker, whatever the machine: zstd's multi-threaded output does not
    // depend on the number of workers, its single-threaded output does
    // differ from it.
    if (blockBytes != kUnknownSize) {
        ZSTD_CCtx_setPledgedSrcSize(cctx, blockBytes);
    }
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, static_cast<int>(plan.workers));
    ZSTD_CCtx_refThreadPool(cctx, ZstdThreadPool::shared(std::max(m_hardwareThreads, 1u)));
    return true;
}

bool ZstdBlockCodec::feedStream(const uint8_t* data, size_t size, uint32_t block,
                                const Sink& sink) {
    ZSTD_inBuffer input{data, size, 0};
    while (input.pos < input.size) {
        // Flushing above half keeps at least 16777216 bytes free for each call: with 20000000
        // staged the buffer is emptied first, with 10000000 it goes on filling.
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
    // dst stays null until a beginStream gets past its checks; finishing before then writes
    // nothing and succeeds.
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
        // A result above 0 means zstd still holds output, so the buffer is drained and the call
        // repeated.
        if (ret == 0) {
            break;
        }
        flushStaging(0, sink);
    }
    // Runs after an error too, so the sink still gets the bytes made before it.
    flushStaging(0, sink);
    return finished;
}

void ZstdBlockCodec::flushStaging(size_t above, const Sink& sink) {
    if (m_out.pos > above) {
        sink(static_cast<const uint8_t*>(m_out.dst), m_out.pos);
        m_out.pos = 0;
    }
}

} // namespace sequence_file::detail
