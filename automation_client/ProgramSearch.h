#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

// The search for a program along a list of folders: the first folder that
// holds it wins, and only named folders are looked at, so that a program
// planted in the current folder is never taken unless that folder is named.
class ProgramSearch {
  public:
    using Text = std::filesystem::path::string_type;
    using IsProgram = std::function<bool(const std::filesystem::path&)>;

    // The folders of a search-path variable, in order. Empty entries are
    // left out: they do not stand for the current folder. With quoted, the
    // double quotes of an entry are removed, as the Windows command
    // processor reads them ("C:\Program Files\Tessaly";C:\bin).
    static std::vector<std::filesystem::path> folders(const Text& variable,
                                                      Text::value_type separator, bool quoted);

    // The absolute path of the first folder's program that isProgram takes.
    static std::optional<std::filesystem::path>
    find(const std::filesystem::path& name, const std::vector<std::filesystem::path>& folders,
         const IsProgram& isProgram);
};
