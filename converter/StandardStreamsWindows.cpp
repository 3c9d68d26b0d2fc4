#include "StandardStreams.h"
#include "sequence_file/PlatformPath.h"

#include <windows.h>

using sequence_file::detail::PlatformPath;

namespace {

bool identify(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileInformationByHandle(handle, &info) != 0;
}

// Files are the same when their volume and file index are. Consoles, pipes
// and devices have none and are never taken for the destination here: NUL
// and a console take the log and a file alike.
bool sameFile(DWORD stream, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION open{};
    if (!identify(GetStdHandle(stream), open)) {
        return false;
    }
    const HANDLE named = CreateFileW(PlatformPath::toPath(path).wstring().c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = identify(named, info);
    if (named != INVALID_HANDLE_VALUE) {
        CloseHandle(named);
    }
    return known && info.dwVolumeSerialNumber == open.dwVolumeSerialNumber &&
           info.nFileIndexHigh == open.nFileIndexHigh && info.nFileIndexLow == open.nFileIndexLow;
}

} // namespace

bool StandardStreams::outputIs(const std::string& path) {
    return sameFile(STD_OUTPUT_HANDLE, path);
}

bool StandardStreams::errorIs(const std::string& path) {
    return sameFile(STD_ERROR_HANDLE, path);
}
