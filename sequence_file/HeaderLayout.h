#pragma once

#include <cstdint>

namespace sequence_file::detail {

// Header pieces of the format start at multiples of 4 bytes.
inline uint64_t roundTo4(uint64_t value) {
    return (value + 3) & ~static_cast<uint64_t>(3);
}

} // namespace sequence_file::detail
