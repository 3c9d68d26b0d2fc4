#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sequence_file::detail {

// Frames a file could not deliver whole while they were read, gathered for
// a reader that reports damage itself instead of having each frame logged
// (FSEQFile::setDamageReport). Neighbouring frames of one cause make one
// stretch; a frame added again keeps the cause it was first added with.
// Any thread may add to it.
class FrameDamage {
  public:
    struct Stretch {
        uint32_t first = 0;
        uint32_t last = 0;
        std::string cause;

        bool operator==(const Stretch&) const = default;
    };

    // The cause of a frame of which a read got got bytes, fewer than it
    // needed.
    static const char* shortReadCause(uint64_t got);

    // Frames [first, first + count) could not be read whole, for cause.
    void add(uint32_t first, uint32_t count, const std::string& cause);
    // The stretches in frame order.
    std::vector<Stretch> stretches() const;
    // Frames added, each counted once.
    uint64_t frameCount() const;

  private:
    void insert(uint64_t first, uint64_t last, const std::string& cause);

    mutable std::mutex m_mutex;
    // By first frame; stretches never overlap.
    std::map<uint32_t, Stretch> m_stretches;
};

} // namespace sequence_file::detail
