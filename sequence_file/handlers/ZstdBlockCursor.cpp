#include "sequence_file/handlers/ZstdBlockCursor.h"

#include <algorithm>

ZstdBlockCursor::ZstdBlockCursor(ZSTD_DStream* stream, ZSTD_inBuffer& in, ZSTD_outBuffer& window,
                                 uint64_t& heldFrom, uint64_t windowBytes)
    : m_stream(stream), m_in(in), m_window(window), m_heldFrom(heldFrom),
      m_windowBytes(windowBytes) {}

size_t ZstdBlockCursor::decodeForward(uint64_t goal, uint64_t step) {
    // A block may hold several zstd frames one after the other: the stream
    // goes on into the next one by itself.
    while (position() < goal && m_in.pos < m_in.size) {
        if (m_window.pos == m_windowBytes) {
            // The window is full: what is asked for lies in a later one.
            m_heldFrom += m_windowBytes;
            m_window.pos = 0;
        }
        const uint64_t room = std::min(step, m_windowBytes - m_window.pos);
        m_window.size = std::min(m_window.pos + room, goal - m_heldFrom);
        const size_t inBefore = m_in.pos;
        const size_t outBefore = m_window.pos;
        const size_t ret = ZSTD_decompressStream(m_stream, &m_window, &m_in);
        if (ZSTD_isError(ret)) {
            m_window.pos = outBefore;
            return ret;
        }
        if (m_in.pos == inBefore && m_window.pos == outBefore) {
            break;
        }
    }
    return 0;
}

void ZstdBlockCursor::restart() {
    ZSTD_initDStream(m_stream);
    m_in.pos = 0;
    m_heldFrom = 0;
    m_window.pos = 0;
}

uint64_t ZstdBlockCursor::locateDamage(uint64_t knownGood, uint64_t capacity) {
    // A failing call does not count the bytes it wrote before it failed,
    // which may be a long run of good frames. Decode the block again and
    // close in on the damage in smaller and smaller steps.
    uint64_t good = knownGood;
    for (uint64_t step : {uint64_t{65536}, uint64_t{1}}) {
        restart();
        if (decodeForward(good) != 0) {
            break; // not as before: keep what is known to be good
        }
        decodeForward(capacity, step);
        good = std::max(good, position());
    }
    // Even a call with room for one byte may write it and then fail on what
    // follows (the header of a damaged block, say). Whether it wrote shows
    // in the byte; two sentinels tell a written byte from an untouched one
    // whatever its value.
    bool wrote = false;
    for (uint8_t sentinel : {uint8_t{0x00}, uint8_t{0xFF}}) {
        restart();
        if (decodeForward(good) != 0 || position() != good) {
            return position();
        }
        wrote = failingCallWrote(sentinel, capacity) || wrote;
    }
    if (wrote) {
        ++m_window.pos;
        ++good;
    }
    return good;
}

bool ZstdBlockCursor::failingCallWrote(uint8_t sentinel, uint64_t capacity) {
    if (position() >= capacity || m_in.pos >= m_in.size) {
        return false;
    }
    if (m_window.pos == m_windowBytes) {
        m_heldFrom += m_windowBytes;
        m_window.pos = 0;
    }
    uint8_t* byte = static_cast<uint8_t*>(m_window.dst) + m_window.pos;
    *byte = sentinel;
    const size_t before = m_window.pos;
    m_window.size = before + 1;
    const size_t ret = ZSTD_decompressStream(m_stream, &m_window, &m_in);
    m_window.pos = before;
    return ZSTD_isError(ret) && *byte != sentinel;
}
