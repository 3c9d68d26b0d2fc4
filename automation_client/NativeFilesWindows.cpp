#include "NativeFiles.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cwctype>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <string>
#include <thread>
#include <windows.h>

namespace {

constexpr int kNameAttempts = 100;
// A name holds at most 255 characters; the temporary name adds up to 25.
constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kTemporaryNameExtra = 25;
// A reader running the script, or another writer renaming its own, holds the
// name for a moment: the rename is tried again for up to two seconds.
constexpr int kRenameAttempts = 100;
constexpr auto kRenamePause = std::chrono::milliseconds(20);

class Handle {
  public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }
    bool close() {
        const bool closed = !valid() || CloseHandle(m_handle) != 0;
        m_handle = INVALID_HANDLE_VALUE;
        return closed;
    }

  private:
    HANDLE m_handle;
};

std::wstring lowered(std::wstring text) {
    for (auto& character : text) {
        character = static_cast<wchar_t>(std::towlower(character));
    }
    return text;
}

// "NUL", "CON", "COM1.txt" and the like name a device in every folder, as does
// every path in the device namespace.
bool namesDevice(const std::wstring& path) {
    if (path.rfind(L"\\\\.\\", 0) == 0) {
        return true;
    }
    const auto slash = path.find_last_of(L"\\/:");
    std::wstring base = lowered(path.substr(slash == std::wstring::npos ? 0 : slash + 1));
    base = base.substr(0, base.find(L'.'));
    static const std::array<const wchar_t*, 6> kNames = {L"nul", L"con",    L"prn",
                                                         L"aux", L"conin$", L"conout$"};
    for (const auto* name : kNames) {
        if (base == name) {
            return true;
        }
    }
    return base.size() == 4 && (base.rfind(L"com", 0) == 0 || base.rfind(L"lpt", 0) == 0) &&
           base[3] >= L'1' && base[3] <= L'9';
}

bool writeAll(HANDLE handle, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

NativeFiles::Written writeThrough(const std::wstring& path, DWORD disposition,
                                  const std::string& bytes) {
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return NativeFiles::Written::NotCreated;
    }
    const bool written = writeAll(file.get(), bytes);
    return file.close() && written ? NativeFiles::Written::Done : NativeFiles::Written::NotWhole;
}

// Whether the existing file could be written as it is (not held by another
// program without sharing), and how many names it has.
bool writableExisting(const std::wstring& path, DWORD& links) {
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &information)) {
        return false;
    }
    links = information.nNumberOfLinks;
    return true;
}

HANDLE createBeside(const std::wstring& path, std::wstring& name) {
    std::random_device seed;
    std::mt19937_64 random(
        seed() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // A long script name is cut short in its temporary name rather than
        // leaving the script unwritten.
        const auto slash = path.find_last_of(L"\\/:");
        const std::size_t base = slash == std::wstring::npos ? 0 : slash + 1;
        const std::wstring kept = path.substr(
            0, base + std::min(path.size() - base, kMaxNameLength - kTemporaryNameExtra));
        name = kept + L"." + std::to_wstring(random()) + L".tmp";
        const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            return handle;
        }
    }
    return INVALID_HANDLE_VALUE;
}

bool moveIntoPlace(const std::wstring& temporary, const std::wstring& path) {
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
        if (MoveFileExW(temporary.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            return false;
        }
        std::this_thread::sleep_for(kRenamePause);
    }
    return false;
}

} // namespace

NativeFiles::Kind NativeFiles::kindOf(const wxString& path) {
    const std::wstring wide = path.ToStdWstring();
    if (namesDevice(wide)) {
        return Kind::Device;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Kind::Missing;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Folder : Kind::File;
}

int NativeFiles::openForReading(const wxString& path) {
    return _wopen(path.ToStdWstring().c_str(), _O_RDONLY | _O_BINARY);
}

NativeFiles::Written NativeFiles::replaceWhole(const wxString& path, const std::string& bytes) {
    const std::wstring target = path.ToStdWstring();
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    DWORD links = 1;
    if (exists && ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0 ||
                   !writableExisting(target, links))) {
        return Written::NotCreated;
    }
    // Another name of the same file would keep the old script.
    if (links > 1) {
        return writeThrough(target, TRUNCATE_EXISTING, bytes);
    }
    std::wstring temporary;
    Handle file(createBeside(target, temporary));
    if (!file.valid()) {
        // A folder that takes no new file may still hold a file we can write.
        return exists ? writeThrough(target, TRUNCATE_EXISTING, bytes) : Written::NotCreated;
    }
    // A file that replaces another is on the disk before its name is.
    const bool written =
        writeAll(file.get(), bytes) && (!exists || FlushFileBuffers(file.get()) != 0);
    if (!file.close() || !written || !moveIntoPlace(temporary, target)) {
        DeleteFileW(temporary.c_str());
        return Written::NotWhole;
    }
    return Written::Done;
}

NativeFiles::Written NativeFiles::writeInto(const wxString& path, const std::string& bytes) {
    return writeThrough(path.ToStdWstring(), OPEN_EXISTING, bytes);
}
