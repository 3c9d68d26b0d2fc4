#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A fresh folder of its own for one test (ctest runs tests in parallel),
// removed with everything in it at the end. Its name is neutral: the paths
// of a test's files turn up in the log lines it compares.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // A name inside the folder, as the string the library's functions take.
    std::string path(const std::string& name) const;
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

    // Both return the path of the written file.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::string write(const std::string& name, const std::string& text) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Names of the entries of the folder (or of a folder inside it), sorted.
    std::vector<std::string> entries(const std::string& subfolder = {}) const;

  private:
    std::filesystem::path m_path;
};
