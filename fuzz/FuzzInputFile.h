#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The fuzz input as a real file (the library reads sequence files only from
// files), in a private temporary folder removed with the object.
class FuzzInputFile {
  public:
    FuzzInputFile(const uint8_t* data, size_t size);
    FuzzInputFile(const FuzzInputFile&) = delete;
    FuzzInputFile& operator=(const FuzzInputFile&) = delete;
    ~FuzzInputFile();

    const std::string& path() const { return m_path; }
    const std::string& folder() const { return m_folder; }

  private:
    std::string m_folder;
    std::string m_path;
};
