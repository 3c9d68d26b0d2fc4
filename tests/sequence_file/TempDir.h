#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A folder of its own for one test, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(const std::string& name) const;
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    static std::vector<uint8_t> read(const std::string& path);

  private:
    std::filesystem::path m_dir;
};
