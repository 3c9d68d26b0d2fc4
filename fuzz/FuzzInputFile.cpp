/*
 * Writes the bytes to a file in a fresh temporary folder, aborting when either cannot be created.
 */
#include "FuzzInputFile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

FuzzInputFile::FuzzInputFile(const uint8_t* data, size_t size) {
    char pattern[] = "/tmp/fuzz-seq-XXXXXX";
    if (char* made = ::mkdtemp(pattern)) {
        m_folder = made;
    } else {
        std::abort();
    }
    m_path = m_folder + "/input.fseq";
    std::FILE* f = std::fopen(m_path.c_str(), "wb");
    if (!f) {
        std::abort();
    }
    if (size > 0) {
        std::fwrite(data, 1, size, f);
    }
    std::fclose(f);
}

FuzzInputFile::~FuzzInputFile() {
    // With an error code, a failed removal does not throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
}
