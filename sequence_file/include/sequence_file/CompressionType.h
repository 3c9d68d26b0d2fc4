#pragma once

#include <cstdint>

enum class CompressionType : int32_t { none = 0, zstd = 1, zlib = 2 };

// "none", "zstd", "zlib", or "unknown" for a value without a name.
const char* compressionTypeName(CompressionType type);
