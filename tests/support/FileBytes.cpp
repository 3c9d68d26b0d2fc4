/*
 * Reads and replaces whole files in binary mode, so no newline translation alters the bytes.
 */
#include "FileBytes.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so it is caught here too.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}
