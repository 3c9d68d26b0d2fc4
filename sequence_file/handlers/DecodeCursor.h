#pragma once

#include "handlers/BlockDecoder.h"

#include <cstddef>
#include <cstdint>

namespace sequence_file::detail {

// Decodes one block forward into a window of its decoded bytes and finds
// exactly where damage begins. The sequential reader and the read-ahead
// workers both decode through it, so a damaged block reads the same
// whichever reader serves it.
//
// The window holds windowBytes of the decoded block from heldFrom on, filled
// up to filled; when it is full it moves on to the next windowBytes. The
// cursor works on the caller's buffers and positions, which stay the
// caller's.
class DecodeCursor {
  public:
    DecodeCursor(BlockDecoder& decoder, const uint8_t* data, size_t size, uint8_t* window,
                 uint64_t windowBytes, uint64_t& heldFrom, uint64_t& filled);

    // Decodes on until goal bytes of the block are decoded or nothing more
    // comes out, at most step bytes per call. Null, or the damage met, with
    // the position where the last good call left it.
    const char* decodeForward(uint64_t goal, uint64_t step = UINT64_MAX);
    // Where the damage that made decodeForward fail begins: every byte
    // before it is decoded when this returns, and the position is there.
    // knownGood bytes are known to decode; capacity is the block's size.
    uint64_t locateDamage(uint64_t knownGood, uint64_t capacity);
    // Bytes of the block decoded so far.
    uint64_t position() const { return m_heldFrom + m_filled; }

  private:
    bool restart();
    // Decodes one byte more, the byte first set to sentinel: true when the
    // call failed after writing it.
    bool failingCallWrote(uint8_t sentinel, uint64_t capacity);

    BlockDecoder& m_decoder;
    const uint8_t* m_data;
    size_t m_size;
    uint8_t* m_window;
    uint64_t m_windowBytes;
    uint64_t& m_heldFrom;
    uint64_t& m_filled;
};

} // namespace sequence_file::detail
