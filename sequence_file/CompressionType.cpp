/*
 * Turns a compression type into a static string, which the caller must not free.
 */
#include "sequence_file/CompressionType.h"

const char* compressionTypeName(CompressionType type) {
    switch (type) {
    case CompressionType::none:
        return "none";
    case CompressionType::zstd:
        return "zstd";
    case CompressionType::zlib:
        return "zlib";
    }
    return "unknown";
}
