#include "sequence_file/PlatformPath.h"

namespace sequence_file::detail {

std::FILE* PlatformPath::openFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::filesystem::path PlatformPath::toPath(const std::string& path) {
    return std::filesystem::path(path);
}

std::string PlatformPath::fromPath(const std::filesystem::path& path) {
    return path.string();
}

int PlatformPath::errnoOf(unsigned long systemError) {
    // The system's own codes are errno values here.
    return static_cast<int>(systemError);
}

} // namespace sequence_file::detail
