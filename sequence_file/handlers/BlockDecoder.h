#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sequence_file::detail {

// What a compression brings to the readers of the compressed handlers:
// decoding one block forward, a piece at a time. The windowed reader of the
// base and the read-ahead decode workers drive it, so that the block logic
// and the handling of damage are written once.
class BlockDecoder {
  public:
    struct Step {
        size_t produced = 0;
        // Nothing more will come out of this block.
        bool ended = false;
        // The damage met, in the codec's words; null when there is none. A
        // call that meets damage may not count every byte it wrote.
        const char* damage = nullptr;
    };

    virtual ~BlockDecoder();

    // The most that size compressed bytes can decode to, whatever a damaged
    // header claims.
    virtual uint64_t decodableBound(const uint8_t* data, size_t size) const = 0;
    // Starts the block data over from its first byte; false when no decoder
    // could be made.
    virtual bool restart(const uint8_t* data, size_t size) = 0;
    // Decodes on into out, at most room bytes.
    virtual Step decode(uint8_t* out, size_t room) = 0;
    // Once the frameBytes bytes of the block's frames are out: the damage of
    // what follows them (a check that does not match, data that does not
    // end), or null.
    virtual const char* finish(uint64_t frameBytes);
    // Whether a whole block is decoded at once when it fits the window,
    // rather than only as far as frames are asked for.
    virtual bool decodesWholeBlocks() const;
    // A buffer for the compressed or the decoded block could not be had.
    virtual void allocationFailed(bool compressed);
    // A fresh decoder of the codec for a read-ahead worker; null for a codec
    // whose blocks are not decoded ahead.
    virtual std::unique_ptr<BlockDecoder> another() const;
    // What any size compressed bytes can decode to, unseen: it sizes the
    // read-ahead slots before their blocks are read.
    virtual uint64_t unseenBound(uint64_t size) const;
};

} // namespace sequence_file::detail
