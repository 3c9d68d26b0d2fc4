#include "sequence_file/PlatformPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace sequence_file::detail {

namespace {

// Empty and false for bytes that are not UTF-8.
bool toWide(const std::string& text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) {
        return true;
    }
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) {
        return false;
    }
    wide.resize(static_cast<size_t>(length));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                               static_cast<int>(text.size()), wide.data(), length) == length;
}

// Files written here may be deleted while they are open (FILE_SHARE_DELETE),
// so that a console interrupt can remove a conversion's temporary file that
// is still being written; it goes when the last handle is closed.
std::FILE* openForWriting(const std::wstring& path, bool exclusive) {
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    exclusive ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = PlatformPath::errnoOf(GetLastError());
        return nullptr;
    }
    const int descriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "wb");
    if (!file) {
        _close(descriptor);
    }
    return file;
}

// From this length of a full name on, Windows refuses it unless the program
// may use long paths (the manifest asks for that, but the system honours it
// only where long paths are switched on); 12 less than MAX_PATH, the room a
// folder being created keeps for the names in it.
constexpr size_t kLongName = MAX_PATH - 12;

std::wstring fullName(const std::wstring& name) {
    std::wstring full(std::max<size_t>(name.size() + 1, MAX_PATH), L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return {};
        }
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

// A long name in the form that has no length limit: "\\?\" ("\\?\UNC\" for a
// share) before the full name, which has backslashes only and its "." and
// ".." resolved, as that form needs. Shorter names, devices and names in that
// form already are left as given.
std::wstring withoutLengthLimit(const std::wstring& name) {
    if (name.rfind(LR"(\\?\)", 0) == 0 || name.rfind(LR"(\\.\)", 0) == 0) {
        return name;
    }
    const std::wstring full = fullName(name);
    if (full.size() < kLongName || full.rfind(LR"(\\.\)", 0) == 0) {
        return name;
    }
    if (full.rfind(LR"(\\)", 0) == 0) {
        return LR"(\\?\UNC\)" + full.substr(2);
    }
    return LR"(\\?\)" + full;
}

} // namespace

std::FILE* PlatformPath::openFile(const std::string& path, const char* mode) {
    std::wstring widePath;
    std::wstring wideMode;
    if (!toWide(path, widePath) || !toWide(mode, wideMode)) {
        errno = EINVAL;
        return nullptr;
    }
    widePath = withoutLengthLimit(widePath);
    if (mode[0] == 'w') {
        return openForWriting(widePath, std::strchr(mode, 'x') != nullptr);
    }
    return _wfopen(widePath.c_str(), wideMode.c_str());
}

int PlatformPath::errnoOf(unsigned long windowsError) {
    switch (windowsError) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

std::filesystem::path PlatformPath::toPath(const std::string& path) {
    // The char8_t form is read as UTF-8, not in the ANSI code page.
    const std::filesystem::path name(std::u8string(path.begin(), path.end()));
    return std::filesystem::path(withoutLengthLimit(name.native()));
}

std::string PlatformPath::fromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace sequence_file::detail
