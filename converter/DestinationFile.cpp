#include "converter/DestinationFile.h"

#include "converter/ExclusiveFileLock.h"
#include "converter/WriteFailure.h"
#include "sequence_file/PlatformPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <spdlog/spdlog.h>
#include <sys/stat.h> // umask
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <csignal> // kill
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxNameLength = 255;
constexpr unsigned kMaxLinks = 40;
constexpr size_t kCopyPiece = 1 << 20;

unsigned defaultNewFileMode() {
#ifdef _WIN32
    return 0666;
#else
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
#endif
}

long currentProcess() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}

// No process of that id runs: what it left behind is nobody's. A process
// that cannot be looked at (another user's) is taken to run.
bool processEnded(long id) {
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (!process) {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
#else
    return ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
#endif
}

std::string tempSuffix(unsigned attempt) {
    return ".tmp-" + std::to_string(currentProcess()) + "-" + std::to_string(attempt);
}

#ifdef _WIN32
// A reserved name resolves to the device namespace: CON, for one, cannot be
// opened without saying which way it is used, so opening tells nothing.
bool isReservedName(const std::string& path) {
    const std::wstring name = PlatformPath::toPath(path).wstring();
    std::vector<wchar_t> full(MAX_PATH + 1);
    const DWORD length =
        GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    return length > 0 && length < full.size() &&
           std::wstring(full.data(), length).rfind(L"\\\\.\\", 0) == 0;
}

// NUL, CON, COM1 and the like exist in every folder and are no files: they
// are written directly, as devices are elsewhere.
bool isDevice(const std::string& path) {
    if (isReservedName(path)) {
        return true;
    }
    const HANDLE handle = CreateFileW(PlatformPath::toPath(path).wstring().c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool device = GetFileType(handle) != FILE_TYPE_DISK;
    CloseHandle(handle);
    return device;
}

// A device that cannot be written (CON with no console behind the program)
// is refused before any work, as elsewhere.
bool deviceWritable(const std::string& path) {
    const HANDLE handle = CreateFileW(PlatformPath::toPath(path).wstring().c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        spdlog::error("Cannot write output file {}: {}", path,
                      std::system_category().message(static_cast<int>(GetLastError())));
        return false;
    }
    CloseHandle(handle);
    return true;
}
#endif

fs::path folderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// The file a destination path stands for: links are followed, also to a
// file that does not exist yet, so that the file they point to receives the
// conversion and the links stay.
std::string followLinks(const std::string& path) {
    fs::path current = PlatformPath::toPath(path);
    for (unsigned i = 0; i < kMaxLinks; ++i) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec))) {
            break;
        }
        fs::path next = fs::read_symlink(current, ec);
        if (ec) {
            break;
        }
        current = next.is_absolute() ? next : folderOf(current) / next;
    }
    return PlatformPath::fromPath(current);
}

bool allDigits(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process that made name as a temporary file for a destination whose
// file name is base ("." + base + ".tmp-PID-N", base cut short in long
// names), if it is one.
std::optional<long> temporaryOwner(const std::string& name, const std::string& base) {
    const size_t at = name.rfind(".tmp-");
    if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at < 2) {
        return std::nullopt;
    }
    const std::string middle = name.substr(1, at - 1);
    const bool forBase = middle == base || (name.size() == kMaxNameLength &&
                                            base.compare(0, middle.size(), middle) == 0);
    const std::string rest = name.substr(at + 5);
    const size_t dash = rest.find('-');
    if (!forBase || dash == std::string::npos || !allDigits(rest.substr(0, dash)) ||
        !allDigits(rest.substr(dash + 1))) {
        return std::nullopt;
    }
    return std::stol(rest.substr(0, dash));
}

#ifndef _WIN32

// Writes all of length bytes, at offset when it is not negative.
bool writeAll(int fd, const char* data, size_t length, off_t offset) {
    while (length > 0) {
        ssize_t n = offset >= 0 ? ::pwrite(fd, data, length, offset) : ::write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
        if (offset >= 0) {
            offset += n;
        }
    }
    return true;
}

// Takes the space for size bytes before any byte of an existing file is
// changed, where the file system can: a full disk then leaves it untouched.
bool reserveSpace(int fd, uint64_t size) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
        return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
    }
#else
    (void)fd;
    (void)size;
#endif
    return true;
}

uint64_t freeBytes(int fd) {
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) != 0) {
        return UINT64_MAX; // nothing known: the writes will tell
    }
    // Root may use the blocks kept back for it.
    const uint64_t blocks = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
    return blocks * vfs.f_frsize;
}

bool sameFileSystem(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev;
}
#endif

} // namespace

DestinationFile::DestinationFile(std::string path) : m_path(std::move(path)) {}

DestinationFile::~DestinationFile() {
    if (!m_committed) {
        m_temp.discard();
    }
#ifndef _WIN32
    if (m_fd >= 0) {
        ::close(m_fd);
    }
#endif
}

std::string DestinationFile::hiddenName(unsigned attempt) const {
    const fs::path target = PlatformPath::toPath(m_target);
    const std::string suffix = tempSuffix(attempt);
    // A name may have at most 255 bytes: a long destination name is cut
    // short in its temporary name rather than making the conversion fail.
    std::string base = PlatformPath::fromPath(target.filename());
    base.resize(std::min(base.size(), kMaxNameLength - 1 - suffix.size()));
    return PlatformPath::fromPath(folderOf(target) / PlatformPath::toPath("." + base + suffix));
}

// Temporary files of earlier runs onto this destination that ended without
// removing them (where no unnamed files exist, SIGKILL leaves them).
void DestinationFile::removeStaleTemporaries() const {
    const fs::path target = PlatformPath::toPath(m_target);
    const std::string base = PlatformPath::fromPath(target.filename());
    std::error_code ec;
    fs::directory_iterator it(folderOf(target), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto owner = temporaryOwner(PlatformPath::fromPath(it->path().filename()), base);
        if (owner && *owner != currentProcess() && processEnded(*owner)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

bool DestinationFile::prepare() {
    // No file has an empty name: it is refused before any work, as opening
    // it would be, not when the finished file cannot be given it.
    if (m_path.empty()) {
        spdlog::error("Cannot create output file {}: {}", m_path, std::strerror(ENOENT));
        return false;
    }
#ifdef _WIN32
    m_target = followLinks(m_path);
    std::error_code ec;
    auto status = fs::status(PlatformPath::toPath(m_target), ec);
    if ((fs::exists(status) && !fs::is_regular_file(status)) || isDevice(m_target)) {
        m_kind = Kind::direct;
        return deviceWritable(m_path);
    }
    if (fs::exists(status)) {
        m_mode = static_cast<unsigned>(status.permissions() & fs::perms::mask);
    } else {
        m_mode = defaultNewFileMode();
    }
    m_kind = Kind::replace;
    removeStaleTemporaries();
    const std::string folder = PlatformPath::fromPath(folderOf(PlatformPath::toPath(m_target)));
    if (int error =
            m_temp.create(folder, [this](unsigned attempt) { return hiddenName(attempt); })) {
        spdlog::error("Cannot create output file {}: {}", m_path, std::strerror(error));
        return false;
    }
    return true;
#else
    struct stat st {};
    if (::stat(m_path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return prepareNonRegular();
        }
        m_target = followLinks(m_path);
        m_oldSize = static_cast<uint64_t>(st.st_size);
        m_owner = st.st_uid;
        m_group = st.st_gid;
        m_mode = st.st_mode & 07777;
        // A rename would cut the other links off the converted file.
        return prepareExisting(st.st_nlink > 1);
    }
    if (errno != ENOENT) {
        spdlog::error("Cannot create output file {}: {}", m_path, std::strerror(errno));
        return false;
    }
    m_target = followLinks(m_path);
    return prepareNew();
#endif
}

FileStream DestinationFile::takeStream() {
#ifdef _WIN32
    return FileStream::openForWriting(m_kind == Kind::direct ? m_path : m_temp.name());
#else
    if (m_kind == Kind::direct) {
        return FileStream::fromDescriptor(std::exchange(m_fd, -1));
    }
    FileStream stream = FileStream::fromDescriptor(m_temp.duplicate());
    // It is synced before it replaces the old file: the disk takes it as it
    // is written instead of all at the end.
    if (m_replacesFile) {
        stream.writeBackEarly();
    }
    return stream;
#endif
}

#ifndef _WIN32
bool DestinationFile::prepareNonRegular() {
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) {
        spdlog::error("Cannot write output file {}: {}", m_path, std::strerror(errno));
        return false;
    }
    // A device that can be positioned takes the bytes as they come, never a
    // temporary copy of the whole file first: the null device makes the
    // conversion a check that decodes every frame and keeps nothing.
    if (::lseek(m_fd, 0, SEEK_CUR) >= 0) {
        m_kind = Kind::direct;
        return true;
    }
    // A pipe, a terminal: the block table and offsets are written last, at
    // the front, so they get the finished file.
    m_kind = Kind::copyOut;
    return stageAside();
}

bool DestinationFile::prepareExisting(bool manyLinks) {
    // Replacing a file is only right where writing into it would be.
    m_fd = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) {
        spdlog::error("Cannot write output file {}: {}", m_path, std::strerror(errno));
        return false;
    }
    m_kind = Kind::rewrite;
    removeStaleTemporaries();
    if (!manyLinks && stageBeside() && keepOwner()) {
        m_kind = Kind::replace;
        m_replacesFile = true;
        ::close(std::exchange(m_fd, -1));
        return true;
    }
    // No room for a temporary file beside it, or a rename would give it
    // another owner: it is finished aside and copied into.
    return m_temp.isOpen() || stageAside();
}

bool DestinationFile::prepareNew() {
    m_mode = defaultNewFileMode();
    m_kind = Kind::replace;
    removeStaleTemporaries();
    if (!stageBeside()) {
        spdlog::error("Cannot create output file {}: {}", m_path, std::strerror(errno));
        return false;
    }
    return true;
}

bool DestinationFile::stageBeside() {
    int error = m_temp.create(folderOf(m_target).string(),
                              [this](unsigned attempt) { return hiddenName(attempt); });
    errno = error;
    return error == 0;
}

bool DestinationFile::stageAside() {
    if (m_temp.isOpen()) {
        return true;
    }
    // The system's folder for temporary files: the converter takes its
    // settings from its command line only, never from the environment.
    const std::string folder = P_tmpdir;
    int error = m_temp.create(folder, [&folder](unsigned attempt) {
        return (fs::path(folder) / (".sevrin" + tempSuffix(attempt))).string();
    });
    if (error != 0) {
        spdlog::error("Cannot create a temporary file in {} for output file {}: {}", folder, m_path,
                      std::strerror(error));
        return false;
    }
    return true;
}

bool DestinationFile::keepOwner() {
    struct stat st {};
    if (::fstat(m_temp.descriptor(), &st) != 0) {
        return false;
    }
    if (st.st_uid == m_owner && st.st_gid == m_group) {
        return true;
    }
    return ::fchown(m_temp.descriptor(), m_owner, m_group) == 0;
}
#endif

bool DestinationFile::hasRoomFor(uint64_t bytes) const {
#ifdef _WIN32
    std::error_code ec;
    auto space = fs::space(folderOf(PlatformPath::toPath(m_target)), ec);
    const uint64_t available = ec ? UINT64_MAX : space.available;
    const uint64_t needed = bytes;
#else
    if (m_kind == Kind::direct) {
        return true;
    }
    uint64_t available = freeBytes(m_temp.descriptor());
    uint64_t needed = bytes;
    if (m_kind == Kind::rewrite && bytes > m_oldSize) {
        const uint64_t growth = bytes - m_oldSize;
        if (sameFileSystem(m_fd, m_temp.descriptor())) {
            needed += growth;
        } else if (growth > freeBytes(m_fd)) {
            needed = growth;
            available = freeBytes(m_fd);
        }
    }
#endif
    if (needed <= available) {
        return true;
    }
    spdlog::critical("Not enough free space for output file {}: it needs {} bytes, {} are free",
                     m_path, needed, available);
    return false;
}

bool DestinationFile::commit() {
    bool done = true;
    switch (m_kind) {
    case Kind::direct:
        break;
    case Kind::replace:
        done = commitReplace();
        break;
    case Kind::copyOut:
        done = copyInto(false);
        break;
    case Kind::rewrite:
        done = copyInto(true);
        break;
    }
    m_committed = done;
    return done;
}

bool DestinationFile::commitReplace() {
#ifdef _WIN32
    std::error_code ec;
    fs::permissions(PlatformPath::toPath(m_temp.name()), static_cast<fs::perms>(m_mode), ec);
#else
    // The replaced file keeps its permission bits (set after its owner,
    // which clears the set-id bits); a new one gets what creating it
    // directly would have given.
    if (::fchmod(m_temp.descriptor(), static_cast<mode_t>(m_mode)) != 0) {
        spdlog::critical("Error replacing output file {}: {}", m_path, std::strerror(errno));
        return false;
    }
    // A file that replaces another is on the disk before its name is: after
    // a crash the old file, not an empty one, stands there. A new file needs
    // no such wait, as nothing is lost with it.
    if (m_replacesFile && ::fsync(m_temp.descriptor()) != 0) {
        spdlog::critical("Error replacing output file {}: {}", m_path, std::strerror(errno));
        return false;
    }
#endif
    int error = m_temp.keepAs(m_target, [this](unsigned attempt) { return hiddenName(attempt); });
    if (error != 0) {
#ifdef _WIN32
        // Windows says "access denied" for a file that another program holds
        // open as well as for a read-only one.
        if (error == EBUSY || error == EACCES) {
            spdlog::critical("Error replacing output file {}: another program has it open, or it "
                             "is read-only",
                             m_path);
            return false;
        }
#endif
        spdlog::critical("Error replacing output file {}: {}", m_path, std::strerror(error));
        return false;
    }
    return true;
}

#ifndef _WIN32
// 0, or the errno of the failure.
int DestinationFile::copyFinishedBytes(bool rewrite) {
    const int from = m_temp.descriptor();
    struct stat st {};
    if (::fstat(from, &st) != 0) {
        return errno;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    if (rewrite && !reserveSpace(m_fd, size)) {
        return errno;
    }
    std::vector<char> piece(kCopyPiece);
    for (uint64_t done = 0; done < size;) {
        ssize_t n = ::pread(from, piece.data(), piece.size(), static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0 ? EIO : errno;
        }
        if (!writeAll(m_fd, piece.data(), static_cast<size_t>(n),
                      rewrite ? static_cast<off_t>(done) : -1)) {
            return errno;
        }
        done += static_cast<uint64_t>(n);
    }
    if (rewrite && ::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
        return errno;
    }
    return 0;
}
#endif

bool DestinationFile::copyInto(bool rewrite) {
#ifdef _WIN32
    (void)rewrite;
    return false;
#else
    int error = 0;
    {
        // Runs that copy into one file (through its hard links, say) take
        // turns, so that the last one's file stands whole, never a mix.
        const ExclusiveFileLock turn(rewrite ? m_fd : -1);
        // Ended midway, the copy would leave an existing file half old, half
        // new: a signal sent meanwhile takes effect once it is done. A pipe
        // is not held so, as its reader may never read on.
        if (rewrite) {
            TemporaryFile::holdFatalSignals();
        }
        error = copyFinishedBytes(rewrite);
    }
    if (::close(std::exchange(m_fd, -1)) != 0 && error == 0) {
        error = errno;
    }
    TemporaryFile::releaseFatalSignals();
    if (error == 0) {
        return true;
    }
    spdlog::error("Copying the finished file into output file {} failed: {}", m_path,
                  std::strerror(error));
    WriteFailure::report(m_path, error);
    return false;
#endif
}
