#include "handlers/DecodeCursor.h"

#include <algorithm>

namespace sequence_file::detail {

DecodeCursor::DecodeCursor(BlockDecoder& decoder, const uint8_t* data, size_t size, uint8_t* window,
                           uint64_t windowBytes, uint64_t& heldFrom, uint64_t& filled)
    : m_decoder(decoder), m_data(data), m_size(size), m_window(window), m_windowBytes(windowBytes),
      m_heldFrom(heldFrom), m_filled(filled) {}

const char* DecodeCursor::decodeForward(uint64_t goal, uint64_t step) {
    while (position() < goal) {
        if (m_filled == m_windowBytes) {
            // The window is full: what is asked for lies in a later one.
            m_heldFrom += m_windowBytes;
            m_filled = 0;
        }
        const uint64_t room = std::min({step, m_windowBytes - m_filled, goal - position()});
        const BlockDecoder::Step result = m_decoder.decode(m_window + m_filled, room);
        if (result.damage) {
            return result.damage;
        }
        m_filled += result.produced;
        if (result.ended) {
            break;
        }
    }
    return nullptr;
}

bool DecodeCursor::restart() {
    m_heldFrom = 0;
    m_filled = 0;
    return m_decoder.restart(m_data, m_size);
}

uint64_t DecodeCursor::locateDamage(uint64_t knownGood, uint64_t capacity) {
    // A failing call may not count the bytes it wrote before it failed,
    // which may be a long run of good frames. Decode the block again and
    // close in on the damage in smaller and smaller steps.
    uint64_t good = knownGood;
    for (uint64_t step : {uint64_t{65536}, uint64_t{1}}) {
        if (!restart() || decodeForward(good) != nullptr) {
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
        if (!restart() || decodeForward(good) != nullptr || position() != good) {
            return position();
        }
        wrote = failingCallWrote(sentinel, capacity) || wrote;
    }
    if (wrote) {
        ++m_filled;
        ++good;
    }
    return good;
}

bool DecodeCursor::failingCallWrote(uint8_t sentinel, uint64_t capacity) {
    if (position() >= capacity) {
        return false;
    }
    if (m_filled == m_windowBytes) {
        m_heldFrom += m_windowBytes;
        m_filled = 0;
    }
    uint8_t* byte = m_window + m_filled;
    *byte = sentinel;
    const BlockDecoder::Step result = m_decoder.decode(byte, 1);
    return result.damage != nullptr && *byte != sentinel;
}

} // namespace sequence_file::detail
