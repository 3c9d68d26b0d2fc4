#include "sequence_file/PlatformPath.h"
#include "sequence_file/platform/NativeFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace sequence_file::detail {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ReadFile and WriteFile take at most this much at a time.
constexpr size_t kMaxTransfer = size_t{1} << 30;

HANDLE native(NativeFile::Handle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

NativeFile::Handle valueOf(HANDLE handle) {
    return reinterpret_cast<NativeFile::Handle>(handle);
}

std::wstring wide(const std::string& path) {
    return PlatformPath::toPath(path).wstring();
}

int lastErrno() {
    return PlatformPath::errnoOf(GetLastError());
}

// Wine checks a buffer that ReadFile is to fill by reading and then
// writing one byte of each page. A page never touched before (a fresh
// block buffer) is then first mapped to the shared page of zeros and at
// once replaced by a page of its own, which flushes the address cache of
// every processor the threads of the process run on: with a worker on each
// processor that cost more than the reading itself. One write to each page
// first gives it its own page at once. The write adds nothing to a byte, so
// a read that ends early leaves the buffer as it was.
void ownPages(unsigned char* data, size_t length) {
    constexpr size_t kPage = 4096;
    if (length == 0) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const auto end = start + length;
    for (std::uintptr_t page = start & ~(kPage - 1); page < end; page += kPage) {
        auto* byte = reinterpret_cast<unsigned char*>(std::max(page, start));
        std::atomic_ref<unsigned char>(*byte).fetch_or(0, std::memory_order_relaxed);
    }
}

// A reserved name resolves to the device namespace: CON, for one, cannot be
// opened without saying which way it is used, so opening tells nothing.
bool isReservedName(const std::string& path) {
    const std::wstring name = wide(path);
    std::wstring full(MAX_PATH + 1, L'\0');
    const DWORD length =
        GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    return length > 0 && length < full.size() && full.rfind(L"\\\\.\\", 0) == 0;
}

HANDLE openExisting(const std::string& path, DWORD access) {
    return CreateFileW(wide(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

OVERLAPPED at(uint64_t position) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(position >> 32);
    return where;
}

// The file's full name as the system knows it, links resolved; empty when
// it cannot say.
std::wstring finalName(HANDLE handle) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(
            handle, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
        if (length == 0) {
            return {};
        }
        if (length < name.size()) {
            name.resize(length);
            return name;
        }
        name.resize(length + 1);
    }
}

bool markForDeletion(HANDLE handle, bool deleteIt) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleteIt ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// The named temporary file of the running conversion, for the handlers,
// which delete it by the wide name.
wchar_t g_tempWide[NativeFile::kMaxRegisteredName + 1];
volatile std::sig_atomic_t g_tempActive = 0;
volatile std::sig_atomic_t g_holding = 0;
volatile std::sig_atomic_t g_heldSignal = 0;

void removeRegistered() {
    if (g_tempActive) {
        DeleteFileW(g_tempWide);
    }
}

extern "C" void removeTempAndReraise(int sig) {
    if (g_holding && (sig == SIGINT || sig == SIGTERM)) {
        g_heldSignal = sig;
        std::signal(sig, removeTempAndReraise);
        return;
    }
    removeRegistered();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Ctrl+C, Ctrl+Break and a closed console window end the process through
// the handler that comes after this one, on a thread of their own: while a
// copy into an existing file is held, they wait for its end; the temporary
// file goes first.
BOOL WINAPI removeTempOnConsoleEvent(DWORD) {
    while (g_holding) {
        Sleep(10);
    }
    removeRegistered();
    return FALSE;
}

} // namespace

int NativeFile::statusOf(const std::string& path, Status& status) {
    status = Status{};
    if (isReservedName(path)) {
        status.exists = true;
        return 0;
    }
    const HANDLE handle = openExisting(path, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) {
        return lastErrno();
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    status.exists = true;
    if (!known) {
        return 0;
    }
    status.regular = disk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    status.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status.links = info.nNumberOfLinks;
    status.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    return 0;
}

std::string NativeFile::followLinks(const std::string& path) {
    // A link is followed by the system; where the file it names exists, the
    // system tells that file's name.
    const HANDLE handle = openExisting(path, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) {
        return path;
    }
    const std::wstring name = GetFileType(handle) == FILE_TYPE_DISK ? finalName(handle) : L"";
    CloseHandle(handle);
    return name.empty() ? path : PlatformPath::fromPath(std::filesystem::path(name));
}

std::vector<std::string> NativeFile::folderEntries(const std::string& folder) {
    // The C++ library's listing of a folder whose name is too long for the
    // system's default limit lists the current folder instead.
    std::vector<std::string> names;
    std::wstring pattern = wide(folder.empty() ? std::string(".") : folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(PlatformPath::fromPath(std::filesystem::path(name)));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

void NativeFile::remove(const std::string& path) {
    DeleteFileW(wide(path).c_str());
}

std::string NativeFile::temporaryFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    const UINT length = GetWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= folder.size()) {
        return "C:\\Windows\\Temp";
    }
    folder.resize(length);
    return PlatformPath::fromPath(std::filesystem::path(folder + L"\\Temp"));
}

unsigned NativeFile::newFileMode() {
    return 0666;
}

NativeFile::Handle NativeFile::openForWriting(const std::string& path, int& error) {
    error = 0;
    if (isReservedName(path)) {
        const HANDLE device =
            CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (device == INVALID_HANDLE_VALUE) {
            error = lastErrno();
            return kNone;
        }
        return valueOf(device);
    }
    // The read-only attribute binds every user, the administrator too.
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = EISDIR;
        return kNone;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error = EACCES;
        return kNone;
    }
    // A file that another program holds without letting others write it is
    // refused now, not once the conversion is done. One held without leave
    // to delete (the source itself, converted in place, until it is closed)
    // is written as a file that may not be renamed over would be.
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE &&
        (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_SHARING_VIOLATION)) {
        handle = CreateFileW(wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastErrno();
        return kNone;
    }
    return valueOf(handle);
}

bool NativeFile::writesInPlace(Handle handle) {
    const DWORD type = GetFileType(native(handle));
    LARGE_INTEGER none{};
    LARGE_INTEGER at{};
    // NUL can be positioned, a console cannot.
    return type == FILE_TYPE_DISK ||
           (type == FILE_TYPE_CHAR && SetFilePointerEx(native(handle), none, &at, FILE_CURRENT));
}

NativeFile::Handle NativeFile::duplicate(Handle handle) {
    HANDLE copy = nullptr;
    if (handle == kNone ||
        !DuplicateHandle(GetCurrentProcess(), native(handle), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return kNone;
    }
    return valueOf(copy);
}

NativeFile::Handle NativeFile::reopenForReading(Handle handle) {
    // A handle of its own has a position of its own, which the positioned
    // reads move instead of the stream's.
    if (handle == kNone) {
        return kNone;
    }
    const HANDLE reopened = ReOpenFile(native(handle), GENERIC_READ, kShareAll, 0);
    return reopened == INVALID_HANDLE_VALUE ? kNone : valueOf(reopened);
}

int NativeFile::close(Handle handle) {
    if (handle == kNone) {
        return 0;
    }
    return CloseHandle(native(handle)) ? 0 : lastErrno();
}

NativeFile::Handle NativeFile::handleOf(std::FILE* file) {
    if (!file) {
        return kNone;
    }
    const intptr_t handle = ::_get_osfhandle(::_fileno(file));
    return handle == -1 ? kNone : static_cast<Handle>(handle);
}

std::FILE* NativeFile::streamOf(Handle handle) {
    if (handle == kNone) {
        return nullptr;
    }
    const int descriptor = ::_open_osfhandle(static_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(native(handle));
        return nullptr;
    }
    std::FILE* file = ::_fdopen(descriptor, "wb");
    if (!file) {
        ::_close(descriptor);
    }
    return file;
}

std::FILE* NativeFile::createForWriting(const std::string& path) {
    return PlatformPath::openFile(path, "wb");
}

size_t NativeFile::readAt(Handle handle, uint64_t position, void* data, size_t length) {
    auto* out = static_cast<unsigned char*>(data);
    size_t done = 0;
    while (done < length) {
        OVERLAPPED where = at(position + done);
        DWORD got = 0;
        const auto want = static_cast<DWORD>(std::min(length - done, kMaxTransfer));
        ownPages(out + done, want);
        if (!ReadFile(native(handle), out + done, want, &got, &where) || got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

size_t NativeFile::readAtStream(std::FILE* file, uint64_t position, void* data, size_t length) {
    // A positioned read moves the handle's own position, which the stream
    // reads from next: it goes back to where it stood.
    const Handle handle = handleOf(file);
    LARGE_INTEGER saved{};
    if (handle == kNone ||
        !SetFilePointerEx(native(handle), LARGE_INTEGER{}, &saved, FILE_CURRENT)) {
        return 0;
    }
    const size_t got = readAt(handle, position, data, length);
    return SetFilePointerEx(native(handle), saved, nullptr, FILE_BEGIN) ? got : 0;
}

int NativeFile::writeAt(Handle handle, const void* data, size_t length, uint64_t position) {
    const auto* in = static_cast<const unsigned char*>(data);
    while (length > 0) {
        OVERLAPPED where = at(position);
        DWORD put = 0;
        const auto want = static_cast<DWORD>(std::min(length, kMaxTransfer));
        if (!WriteFile(native(handle), in, want, &put, &where)) {
            return lastErrno();
        }
        if (put == 0) {
            return EIO;
        }
        in += put;
        length -= put;
        position += put;
    }
    return 0;
}

int NativeFile::writeAll(Handle handle, const void* data, size_t length) {
    const auto* in = static_cast<const unsigned char*>(data);
    while (length > 0) {
        DWORD put = 0;
        const auto want = static_cast<DWORD>(std::min(length, kMaxTransfer));
        if (!WriteFile(native(handle), in, want, &put, nullptr)) {
            return lastErrno();
        }
        if (put == 0) {
            return EIO;
        }
        in += put;
        length -= put;
    }
    return 0;
}

uint64_t NativeFile::copyRegion(Handle, uint64_t, Handle, uint64_t, uint64_t) {
    // No copy between two open files within the system: the caller writes.
    return 0;
}

bool NativeFile::seekStream(std::FILE* file, int64_t position, int whence) {
    return ::_fseeki64(file, position, whence) == 0;
}

int64_t NativeFile::tellStream(std::FILE* file) {
    return ::_ftelli64(file);
}

std::time_t NativeFile::modificationTime(std::FILE* file) {
    struct __stat64 st {};
    if (!file || ::_fstat64(::_fileno(file), &st) != 0) {
        return 0;
    }
    return st.st_mtime;
}

uint64_t NativeFile::sizeOf(Handle handle) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(native(handle), &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

uint64_t NativeFile::allocatedBytes(Handle handle) {
    FILE_STANDARD_INFO info{};
    return GetFileInformationByHandleEx(native(handle), FileStandardInfo, &info, sizeof info)
               ? static_cast<uint64_t>(info.AllocationSize.QuadPart)
               : 0;
}

int NativeFile::truncate(Handle handle, uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(native(handle), FileEndOfFileInfo, &end, sizeof end)
               ? 0
               : lastErrno();
}

int NativeFile::reserve(Handle handle, uint64_t size, bool& taken) {
    taken = false;
    if (size == 0) {
        return 0;
    }
    // The file system allocates the clusters now instead of write by write;
    // what lies past the end of the file when it is closed is given back.
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    taken = SetFileInformationByHandle(native(handle), FileAllocationInfo, &allocation,
                                       sizeof allocation) != 0;
    if (!taken) {
        const int error = lastErrno();
        if (error == ENOSPC || error == EFBIG) {
            return error;
        }
    }
    return 0; // reserved, or a file system that cannot: the writes will tell
}

void NativeFile::startWriteBack(Handle, uint64_t, uint64_t) {
    // No call starts the disk without waiting for it: the sync does it all.
}

int NativeFile::sync(Handle handle) {
    return FlushFileBuffers(native(handle)) ? 0 : lastErrno();
}

uint64_t NativeFile::freeBytes(Handle handle) {
    // Asked for a folder in the form without a length limit, the system
    // says nothing: the volume's root is asked instead.
    const std::wstring name = finalName(native(handle));
    if (name.empty()) {
        return UINT64_MAX;
    }
    std::wstring root(name.size() + 1, L'\0');
    if (!GetVolumePathNameW(name.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
        return UINT64_MAX;
    }
    root.resize(std::wcslen(root.c_str()));
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) {
        return UINT64_MAX;
    }
    return available.QuadPart;
}

bool NativeFile::sameVolume(Handle a, Handle b) {
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    return GetFileInformationByHandle(native(a), &ia) &&
           GetFileInformationByHandle(native(b), &ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber;
}

int NativeFile::keepOwner(Handle, unsigned, unsigned) {
    // A new file belongs to its creator; nothing is kept that could be lost.
    return 0;
}

int NativeFile::setMode(Handle, unsigned) {
    // The only bit there is, read-only, is never set: such files are refused.
    return 0;
}

bool NativeFile::lock(Handle handle) {
    // The whole file, however long it grows: the largest range there is.
    OVERLAPPED from{};
    return LockFileEx(native(handle), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from) != 0;
}

void NativeFile::unlock(Handle handle) {
    OVERLAPPED from{};
    UnlockFileEx(native(handle), 0, MAXDWORD, MAXDWORD, &from);
}

int NativeFile::createTemporary(const std::string&,
                                const std::function<std::string(unsigned)>& nameFor,
                                unsigned attempts, Handle& handle, std::string& name) {
    name.clear();
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        std::string candidate = nameFor(attempt);
        if (candidate.size() > kMaxRegisteredName) {
            return ENAMETOOLONG;
        }
        const HANDLE file =
            CreateFileW(wide(candidate).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) {
                continue;
            }
            return lastErrno();
        }
        // Unfinished, it goes with its last handle, even when the process
        // is killed; the handlers remove it too, where this is not honoured.
        markForDeletion(file, true);
        handle = valueOf(file);
        name = std::move(candidate);
        return 0;
    }
    return EEXIST;
}

int NativeFile::nameUnnamed(Handle, const std::string&) {
    return EOPNOTSUPP;
}

int NativeFile::replace(Handle handle, const std::string& name, const std::string& path) {
    if (!markForDeletion(native(handle), false)) {
        return lastErrno();
    }
    // The move is on the disk when the call returns.
    if (!MoveFileExW(wide(name).c_str(), wide(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const int error = lastErrno();
        markForDeletion(native(handle), true);
        return error;
    }
    return 0;
}

bool NativeFile::isHeldOrReadOnly(int error) {
    // Windows says "access denied" for a file that another program holds
    // open as well as for a read-only one.
    return error == EBUSY || error == EACCES;
}

long NativeFile::currentProcess() {
    return static_cast<long>(GetCurrentProcessId());
}

bool NativeFile::processEnded(long id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (!process) {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

void NativeFile::removeOnFatalSignals() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) {
        return;
    }
    SetConsoleCtrlHandler(removeTempOnConsoleEvent, TRUE);
    std::signal(SIGINT, removeTempAndReraise);
    std::signal(SIGTERM, removeTempAndReraise);
    std::signal(SIGABRT, removeTempAndReraise);
}

void NativeFile::registerTemporary(const std::string& name) {
    g_tempActive = 0;
    const std::wstring wideName = wide(name);
    const size_t length = std::min(wideName.size(), kMaxRegisteredName);
    std::wmemcpy(g_tempWide, wideName.c_str(), length);
    g_tempWide[length] = L'\0';
    g_tempActive = 1;
}

void NativeFile::unregisterTemporary() {
    g_tempActive = 0;
}

void NativeFile::holdFatalSignals() {
    g_heldSignal = 0;
    g_holding = 1;
}

void NativeFile::releaseFatalSignals() {
    g_holding = 0;
    if (const int sig = g_heldSignal) {
        g_heldSignal = 0;
        removeTempAndReraise(sig);
    }
}

} // namespace sequence_file::detail
