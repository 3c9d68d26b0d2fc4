#pragma once

#include <cstdint>
#include <vector>

struct VariableHeader {
    char code[2] = {0, 0};
    std::vector<uint8_t> data;
    // Stored, or to be stored, as an "ED" header with its data behind the channel data.
    bool extendedData = false;
};
