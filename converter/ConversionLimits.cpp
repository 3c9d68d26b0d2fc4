#include "ConversionLimits.h"

#include "sequence_file/V2FSEQFile.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

bool ConversionLimits::sparseRangesStorable(const ChannelRangeList& ranges) {
    for (const auto& [first, count] : ranges) {
        // Start and count are bounded separately, not their sum: a range starting at 0xFFFFFF with
        // 0xFFFFFF channels passes.
        if (first > kMaxSparseField || count > kMaxSparseField) {
            spdlog::critical("Sparse range of {} channels from channel {} cannot be stored: a "
                             "sparse range holds at most {} channels from a channel up to {}; "
                             "-n (dense) stores them",
                             count, first, kMaxSparseField, kMaxSparseField);
            return false;
        }
    }
    return true;
}

std::string ConversionLimits::frameReadCause(const FSEQFile& source) {
    const auto* v2 = dynamic_cast<const V2FSEQFile*>(&source);
    if (!v2 || v2->m_sparseRanges.empty()) {
        return {};
    }
    uint64_t stored = 0;
    // Overlaps count twice: {0, 10} and {5, 10} give 20, which a stored frame of 15 channels
    // contradicts.
    for (const auto& range : v2->m_sparseRanges) {
        stored += range.second;
    }
    if (stored <= source.m_seqChannelCount) {
        return {};
    }
    return fmt::format(": its sparse ranges hold {} channels, more than the {} channels a frame "
                       "of it stores",
                       stored, source.m_seqChannelCount);
}
