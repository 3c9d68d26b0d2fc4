#pragma once

#include "sequence_file/ChannelRange.h"

#include <string>

class FSEQFile;

// What a conversion cannot do with a given source or destination layout,
// told to the user in terms of what would work instead.
class ConversionLimits {
  public:
    // The largest first channel and count a sparse range table can store.
    static constexpr uint32_t kMaxSparseField = 0xFFFFFF;

    // False, after a critical report that names -n, when a range of a sparse
    // destination does not fit the range table.
    static bool sparseRangesStorable(const ChannelRangeList& ranges);
    // Why frames of the source cannot be read, as ": reason", or empty when
    // the source itself shows no reason.
    static std::string frameReadCause(const FSEQFile& source);
};
