#include "handlers/ZlibBlockDecoder.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace sequence_file::detail {

namespace {

// Deflate cannot do better than about 1032:1, so a block's compressed bytes
// bound what it can decode to, whatever a damaged header claims.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kDeflateSlack = 1024;
// Room the bytes after a block's frames are decoded into and thrown away.
constexpr size_t kScratchBytes = 65536;

} // namespace

uint64_t ZlibBlockDecoder::decodableBound(const uint8_t*, size_t size) const {
    return static_cast<uint64_t>(size) * kMaxDeflateRatio + kDeflateSlack;
}

uint64_t ZlibBlockDecoder::unseenBound(uint64_t size) const {
    return size * kMaxDeflateRatio + kDeflateSlack;
}

std::unique_ptr<BlockDecoder> ZlibBlockDecoder::another() const {
    return std::make_unique<ZlibBlockDecoder>();
}

bool ZlibBlockDecoder::restart(const uint8_t* data, size_t size) {
    m_begun = m_stream.beginInflate() == Z_OK;
    // An inflate that could not begin gives nothing: the rest reads as zeros.
    m_ended = !m_begun;
    m_data = data;
    m_size = size;
    m_given = 0;
    return true;
}

void ZlibBlockDecoder::feed() {
    z_stream* zs = m_stream.get();
    if (zs->avail_in == 0 && m_given < m_size) {
        const uint64_t n = std::min<uint64_t>(m_size - m_given, UINT32_MAX);
        zs->next_in = const_cast<Bytef*>(m_data + m_given);
        zs->avail_in = static_cast<uInt>(n);
        m_given += n;
    }
}

BlockDecoder::Step ZlibBlockDecoder::decode(uint8_t* out, size_t room) {
    Step step;
    if (m_ended) {
        step.ended = true;
        return step;
    }
    z_stream* zs = m_stream.get();
    feed();
    zs->next_out = out;
    zs->avail_out = static_cast<uInt>(room);
    const int ret = inflate(zs, Z_SYNC_FLUSH);
    step.produced = room - zs->avail_out;
    const bool inputLeft = zs->avail_in > 0 || m_given < m_size;
    if (ret != Z_OK && ret != Z_BUF_ERROR && ret != Z_STREAM_END) {
        step.damage = cause(ret);
        m_ended = true;
    } else if (ret == Z_STREAM_END || (zs->avail_out > 0 && !inputLeft)) {
        // The end of the stream, or the block's bytes ran out.
        m_ended = true;
    }
    step.ended = m_ended;
    return step;
}

const char* ZlibBlockDecoder::finish(uint64_t frameBytes) {
    if (m_ended) {
        return nullptr;
    }
    // What follows the frames must be the end of the stream and its check.
    // Deflate has no check before that, so damaged data can decode to as
    // many bytes as the frames and go on: the rest is decoded and thrown
    // away until the stream ends. More data that ends with a good check is
    // a header that counts fewer frames than the block holds, not damage; a
    // stream that fails, stops short after more data, or does not end
    // within as many bytes again, is.
    m_ended = true;
    z_stream* zs = m_stream.get();
    std::vector<uint8_t> scratch(kScratchBytes);
    uint64_t beyond = 0;
    for (;;) {
        feed();
        const uInt inBefore = zs->avail_in;
        zs->next_out = scratch.data();
        zs->avail_out = static_cast<uInt>(scratch.size());
        const int ret = inflate(zs, Z_SYNC_FLUSH);
        const size_t produced = scratch.size() - zs->avail_out;
        beyond += produced;
        if (ret == Z_STREAM_END) {
            return nullptr;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            return cause(ret);
        }
        if (beyond > frameBytes) {
            return "more data than the block's frames";
        }
        if (produced == 0 && zs->avail_in == inBefore && (zs->avail_in > 0 || m_given >= m_size)) {
            // The block's bytes end before its stream does: cut short after
            // its frames is not reported here, data beyond them is damage.
            return beyond > 0 ? "more data than the block's frames" : nullptr;
        }
    }
}

const char* ZlibBlockDecoder::cause(int result) {
    const char* message = m_stream.get()->msg;
    return message ? message : zError(result);
}

} // namespace sequence_file::detail
