#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace sequence_file::detail {

// File names are UTF-8 byte strings throughout the library and the converter.
// Windows reads narrow names in its ANSI code page, which cannot spell most
// names, so there they go through the wide-character functions instead.
class PlatformPath {
  public:
    // As std::fopen; null with errno EINVAL for a name that is not UTF-8. On
    // Windows a file opened for writing can be deleted while it is open.
    static std::FILE* openFile(const std::string& path, const char* mode);
    // The name as a path object of the platform. On Windows a name whose full
    // form is too long for the system's default limit comes as that full form
    // after "\\?\", which has no limit, so that long names work also where
    // the system does not honour the program's long-path awareness.
    static std::filesystem::path toPath(const std::string& path);
    // A path object as the UTF-8 name the library takes.
    static std::string fromPath(const std::filesystem::path& path);
    // The errno value that stands for an error code of the system (on
    // Windows, what GetLastError gives).
    static int errnoOf(unsigned long systemError);
};

} // namespace sequence_file::detail
