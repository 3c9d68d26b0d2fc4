#include "handlers/ZstdBlockDecoder.h"

#include "LibraryLog.h"

#include <vector>

// ZSTD_decompressBound is of zstd's static interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace sequence_file::detail {

namespace {

// A zstd block of the format decodes to at most 128 KiB and takes at least
// 4 bytes (an RLE block), which bounds what damaged data can decode to.
constexpr uint64_t kMaxZstdRatio = 32768;
constexpr uint64_t kMaxZstdBlock = 131072;
constexpr size_t kScratchBytes = 65536;

} // namespace

uint64_t ZstdBlockDecoder::decodableBound(const uint8_t* data, size_t size) const {
    unsigned long long bound = size > 0 ? ZSTD_decompressBound(data, size) : 0;
    if (bound == ZSTD_CONTENTSIZE_ERROR) {
        bound = decodableLimit(size);
    }
    return bound;
}

uint64_t ZstdBlockDecoder::decodableLimit(uint64_t size) {
    return size * kMaxZstdRatio + kMaxZstdBlock;
}

std::unique_ptr<BlockDecoder> ZstdBlockDecoder::another() const {
    return std::make_unique<ZstdBlockDecoder>();
}

uint64_t ZstdBlockDecoder::unseenBound(uint64_t size) const {
    return decodableLimit(size);
}

bool ZstdBlockDecoder::restart(const uint8_t* data, size_t size) {
    if (!m_stream) {
        m_stream = std::make_unique<ZstdDecompressStream>();
    }
    if (!*m_stream) {
        m_stream.reset();
        LOG_DEBUG(" getFrame ZSTD_createDStream failed.");
        return false;
    }
    ZSTD_initDStream(m_stream->get());
    m_in = {data, size, 0};
    m_frameEnded = false;
    return true;
}

size_t ZstdBlockDecoder::decodeInto(uint8_t* out, size_t room, size_t& produced) {
    // The stream goes on into a following zstd frame of the block by itself.
    ZSTD_outBuffer output{out, room, 0};
    const size_t ret = ZSTD_decompressStream(m_stream->get(), &output, &m_in);
    produced = output.pos;
    if (!ZSTD_isError(ret)) {
        m_frameEnded = ret == 0;
    }
    return ret;
}

BlockDecoder::Step ZstdBlockDecoder::decode(uint8_t* out, size_t room) {
    Step step;
    if (m_in.pos >= m_in.size) {
        step.ended = true;
        return step;
    }
    const size_t inBefore = m_in.pos;
    const size_t ret = decodeInto(out, room, step.produced);
    if (ZSTD_isError(ret)) {
        step.damage = ZSTD_getErrorName(ret);
        return step;
    }
    step.ended = m_in.pos == inBefore && step.produced == 0;
    return step;
}

const char* ZstdBlockDecoder::finish(uint64_t frameBytes) {
    // A frame written with a checksum is only known to be intact once the
    // checksum behind its last byte has been read: a changed byte may well
    // decode. More data that ends well is a header that counts fewer frames
    // than the block holds, not damage; data that stops inside a zstd frame
    // is.
    if (m_in.size == 0) {
        return nullptr; // no data: nothing was decoded to check
    }
    std::vector<uint8_t> scratch(kScratchBytes);
    uint64_t beyond = 0;
    while (m_in.pos < m_in.size || !m_frameEnded) {
        const size_t inBefore = m_in.pos;
        size_t produced = 0;
        const size_t ret = decodeInto(scratch.data(), scratch.size(), produced);
        if (ZSTD_isError(ret)) {
            return ZSTD_getErrorName(ret);
        }
        beyond += produced;
        if (beyond > frameBytes) {
            return "more data than the block's frames";
        }
        if (m_in.pos == inBefore && produced == 0) {
            return "the block's data ends inside a zstd frame";
        }
    }
    return nullptr;
}

void ZstdBlockDecoder::allocationFailed(bool compressed) {
    if (compressed) {
        LOG_DEBUG(" getFrame m_inBuffer.src malloc failed.");
    } else {
        LOG_DEBUG(" getFrame m_outBuffer.dst malloc failed.");
    }
}

} // namespace sequence_file::detail
