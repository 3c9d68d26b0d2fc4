/*
 * Creates a folder per object under the system's temporary directory, named by process id and a
 * running number, and handles whole files in it as byte vectors.
 */
#include "TempDir.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <unistd.h>

TempDir::TempDir() {
    static std::atomic<int> serial{0};
    m_dir = std::filesystem::temp_directory_path() /
            ("seqfile-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    // An earlier process with the same id may have left this folder behind.
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
}

TempDir::~TempDir() {
    // With an error code, a failed removal is not thrown from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

std::string TempDir::path(const std::string& name) const {
    return (m_dir / name).string();
}

std::string TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::string p = path(name);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return p;
}

std::vector<uint8_t> TempDir::read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
