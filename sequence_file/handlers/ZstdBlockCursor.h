#pragma once

#include <cstddef>
#include <cstdint>
#include <zstd.h>

// Decodes one block of zstd data forward into a window of its decoded bytes
// and finds exactly where damage begins. Both readers decode through it, so
// a damaged block reads the same whichever reader serves it.
//
// The window holds windowBytes of the decoded block from heldFrom on; when it
// is full it moves on to the next windowBytes. The cursor works on the
// caller's buffers and positions, which stay the caller's.
class ZstdBlockCursor {
  public:
    ZstdBlockCursor(ZSTD_DStream* stream, ZSTD_inBuffer& in, ZSTD_outBuffer& window,
                    uint64_t& heldFrom, uint64_t windowBytes);

    // Decodes on until goal bytes of the block are decoded or nothing more
    // comes out, at most step bytes per call. 0, or zstd's error code at
    // damage, with the position where the last good call left it.
    size_t decodeForward(uint64_t goal, uint64_t step = UINT64_MAX);
    // Where the damage that made decodeForward fail begins: every byte before
    // it is decoded when this returns, and the position is there. knownGood
    // bytes are known to decode; capacity is the block's decoded size.
    uint64_t locateDamage(uint64_t knownGood, uint64_t capacity);
    // Bytes of the block decoded so far.
    uint64_t position() const { return m_heldFrom + m_window.pos; }

  private:
    void restart();
    // Decodes one byte more, the byte first set to sentinel: true when the
    // call failed after writing it.
    bool failingCallWrote(uint8_t sentinel, uint64_t capacity);

    ZSTD_DStream* m_stream;
    ZSTD_inBuffer& m_in;
    ZSTD_outBuffer& m_window;
    uint64_t& m_heldFrom;
    uint64_t m_windowBytes;
};
