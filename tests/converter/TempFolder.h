#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A fresh folder of its own for one test, removed with everything in it.
class TempFolder {
  public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    // Names of the entries of the folder (or of a folder inside it), sorted.
    std::vector<std::string> entries(const std::string& subfolder = {}) const;

  private:
    std::filesystem::path m_path;
};
