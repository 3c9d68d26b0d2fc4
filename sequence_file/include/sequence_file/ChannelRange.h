#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// (first channel counted from 0, channel count)
using ChannelRange = std::pair<uint32_t, uint32_t>;
using ChannelRangeList = std::vector<ChannelRange>;
