#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

// Whole files as bytes; a file that cannot be read gives no bytes.
std::vector<uint8_t> readBytes(const std::filesystem::path& path);
// Replaces the file's content; throws when it cannot be written, so that a
// test does not go on with a file it did not get.
void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
