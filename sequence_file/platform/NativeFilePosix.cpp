#include "sequence_file/platform/NativeFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace sequence_file::detail {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kMaxLinks = 40;

int descriptorOf(NativeFile::Handle handle) {
    return static_cast<int>(handle);
}

// The named temporary file of the running conversion, for the signal
// handler, which may only use async-signal-safe calls.
char g_tempPath[NativeFile::kMaxRegisteredName + 1];
volatile std::sig_atomic_t g_tempActive = 0;

// While an existing file is written over, a signal sent to end the process
// waits until the file is whole: ending midway would leave it half old,
// half new. Signals raised by a fault cannot wait, as the fault repeats.
volatile std::sig_atomic_t g_holding = 0;
volatile std::sig_atomic_t g_heldSignal = 0;

bool canWait(int sig) {
    switch (sig) {
    case SIGHUP:
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
    case SIGUSR1:
    case SIGUSR2:
    case SIGALRM:
    case SIGXCPU:
    case SIGVTALRM:
    case SIGPROF:
        return true;
    default:
        return false;
    }
}

extern "C" void removeTempAndReraise(int sig) {
    if (g_holding && canWait(sig)) {
        g_heldSignal = sig;
        return;
    }
    if (g_tempActive) {
        ::unlink(g_tempPath);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Every signal whose default action ends the process, apart from SIGKILL and
// SIGSTOP, which cannot be caught, and SIGPIPE and SIGXFSZ, which the
// converter ignores so that they turn into failed writes.
constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                 SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM,
                                 SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS};

void installHandler(int sig) {
    struct sigaction current {};
    // What the caller ignored stays ignored (nohup and the like), and a handler
    // that is already there (a sanitizer's or a fuzzer's, in the test builds)
    // stays in charge: re-raising would end the process before it reports.
    if (::sigaction(sig, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = removeTempAndReraise;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
}

int openUnnamed(const std::string& folder) {
#ifdef O_TMPFILE
    return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Errors by which a file system says it has no unnamed files (old kernels
// report some of them), as opposed to a folder that cannot take a file.
bool refusesUnnamed(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

fs::path folderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

} // namespace

int NativeFile::statusOf(const std::string& path, Status& status) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        status = Status{};
        return errno;
    }
    status.exists = true;
    status.regular = S_ISREG(st.st_mode);
    status.size = static_cast<uint64_t>(st.st_size);
    status.links = static_cast<unsigned>(st.st_nlink);
    status.owner = st.st_uid;
    status.group = st.st_gid;
    status.mode = st.st_mode & 07777;
    return 0;
}

std::string NativeFile::followLinks(const std::string& path) {
    fs::path current(path);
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
    return current.string();
}

std::vector<std::string> NativeFile::folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

void NativeFile::remove(const std::string& path) {
    ::unlink(path.c_str());
}

std::string NativeFile::temporaryFolder() {
    return P_tmpdir;
}

unsigned NativeFile::newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

NativeFile::Handle NativeFile::openForWriting(const std::string& path, int& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    error = fd < 0 ? errno : 0;
    return fd < 0 ? kNone : fd;
}

bool NativeFile::writesInPlace(Handle handle) {
    return ::lseek(descriptorOf(handle), 0, SEEK_CUR) >= 0;
}

NativeFile::Handle NativeFile::duplicate(Handle handle) {
    if (handle == kNone) {
        return kNone;
    }
    const int fd = ::fcntl(descriptorOf(handle), F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? kNone : fd;
}

NativeFile::Handle NativeFile::reopenForReading(Handle handle) {
    // Positioned reads leave the shared position alone: a duplicate serves.
    return duplicate(handle);
}

int NativeFile::close(Handle handle) {
    if (handle == kNone) {
        return 0;
    }
    return ::close(descriptorOf(handle)) == 0 ? 0 : errno;
}

NativeFile::Handle NativeFile::handleOf(std::FILE* file) {
    return file ? ::fileno(file) : kNone;
}

std::FILE* NativeFile::streamOf(Handle handle) {
    if (handle == kNone) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(descriptorOf(handle), "wb");
    if (!file) {
        ::close(descriptorOf(handle));
    }
    return file;
}

std::FILE* NativeFile::createForWriting(const std::string& path) {
    // As "wb", except that a file that is already empty (a fresh temporary
    // file) is not truncated again: on ext4 a truncated file is flushed to the
    // disk at its close, which makes writing a large file wait for the disk.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_size > 0 && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return nullptr;
    }
    return streamOf(fd);
}

size_t NativeFile::readAt(Handle handle, uint64_t position, void* data, size_t length) {
    auto* out = static_cast<unsigned char*>(data);
    size_t done = 0;
    while (done < length) {
        const uint64_t at = position + done;
        if (at > static_cast<uint64_t>(INT64_MAX)) {
            break;
        }
        const ssize_t got =
            ::pread(descriptorOf(handle), out + done, length - done, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

size_t NativeFile::readAtStream(std::FILE* file, uint64_t position, void* data, size_t length) {
    // A positioned read leaves the descriptor's position, and so the
    // stream's, where it was.
    return readAt(handleOf(file), position, data, length);
}

int NativeFile::writeAt(Handle handle, const void* data, size_t length, uint64_t position) {
    const auto* in = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::pwrite(descriptorOf(handle), in, length, static_cast<off_t>(position));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0 ? EIO : errno;
        }
        in += n;
        length -= static_cast<size_t>(n);
        position += static_cast<uint64_t>(n);
    }
    return 0;
}

int NativeFile::writeAll(Handle handle, const void* data, size_t length) {
    const auto* in = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(descriptorOf(handle), in, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0 ? EIO : errno;
        }
        in += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

uint64_t NativeFile::copyRegion(Handle from, uint64_t fromPosition, Handle to, uint64_t toPosition,
                                uint64_t length) {
    auto in = static_cast<off_t>(fromPosition);
    auto at = static_cast<off_t>(toPosition);
    for (;;) {
        const ssize_t got = ::copy_file_range(descriptorOf(from), &in, descriptorOf(to), &at,
                                              static_cast<size_t>(length), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got > 0 ? static_cast<uint64_t>(got) : 0;
    }
}

bool NativeFile::seekStream(std::FILE* file, int64_t position, int whence) {
    return ::fseeko(file, static_cast<off_t>(position), whence) == 0;
}

int64_t NativeFile::tellStream(std::FILE* file) {
    return ::ftello(file);
}

std::time_t NativeFile::modificationTime(std::FILE* file) {
    struct stat st {};
    if (!file || ::fstat(::fileno(file), &st) != 0) {
        return 0;
    }
    return st.st_mtime;
}

uint64_t NativeFile::sizeOf(Handle handle) {
    struct stat st {};
    return ::fstat(descriptorOf(handle), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

uint64_t NativeFile::allocatedBytes(Handle handle) {
    struct stat st {};
    // st_blocks counts 512-byte units whatever the file system's block size.
    return ::fstat(descriptorOf(handle), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

int NativeFile::truncate(Handle handle, uint64_t size) {
    return ::ftruncate(descriptorOf(handle), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int NativeFile::reserve(Handle handle, uint64_t size, bool& taken) {
    taken = false;
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    if (size == 0) {
        return 0;
    }
    if (::fallocate(descriptorOf(handle), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) {
        taken = true;
    } else if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
        return errno;
    }
#else
    (void)handle;
    (void)size;
#endif
    return 0; // reserved, or a file system that cannot: the writes will tell
}

void NativeFile::startWriteBack(Handle handle, uint64_t position, uint64_t length) {
#ifdef __linux__
    ::sync_file_range(descriptorOf(handle), static_cast<off_t>(position),
                      static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)handle;
    (void)position;
    (void)length;
#endif
}

int NativeFile::sync(Handle handle) {
    return ::fsync(descriptorOf(handle)) == 0 ? 0 : errno;
}

uint64_t NativeFile::freeBytes(Handle handle) {
    struct statvfs vfs {};
    if (::fstatvfs(descriptorOf(handle), &vfs) != 0) {
        return UINT64_MAX; // nothing known: the writes will tell
    }
    // Root may use the blocks kept back for it.
    const uint64_t blocks = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
    return blocks * vfs.f_frsize;
}

bool NativeFile::sameVolume(Handle a, Handle b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(descriptorOf(a), &sa) == 0 && ::fstat(descriptorOf(b), &sb) == 0 &&
           sa.st_dev == sb.st_dev;
}

int NativeFile::keepOwner(Handle handle, unsigned owner, unsigned group) {
    struct stat st {};
    if (::fstat(descriptorOf(handle), &st) != 0) {
        return errno;
    }
    if (st.st_uid == owner && st.st_gid == group) {
        return 0;
    }
    return ::fchown(descriptorOf(handle), owner, group) == 0 ? 0 : errno;
}

int NativeFile::setMode(Handle handle, unsigned mode) {
    return ::fchmod(descriptorOf(handle), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

bool NativeFile::lock(Handle handle) {
    int result = 0;
    do {
        result = ::flock(descriptorOf(handle), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void NativeFile::unlock(Handle handle) {
    ::flock(descriptorOf(handle), LOCK_UN);
}

int NativeFile::createTemporary(const std::string& folder,
                                const std::function<std::string(unsigned)>& nameFor,
                                unsigned attempts, Handle& handle, std::string& name) {
    name.clear();
    int fd = openUnnamed(folder);
    if (fd >= 0) {
        handle = fd;
        return 0;
    }
    if (!refusesUnnamed(errno)) {
        return errno;
    }
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        std::string candidate = nameFor(attempt);
        if (candidate.size() > kMaxRegisteredName) {
            return ENAMETOOLONG;
        }
        fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return errno;
        }
        handle = fd;
        name = std::move(candidate);
        return 0;
    }
    return EEXIST;
}

int NativeFile::nameUnnamed(Handle handle, const std::string& path) {
    // Through /proc any user may give an unnamed file a name; the empty path
    // form needs a privilege, but works where /proc is not mounted.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptorOf(handle));
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    const int viaProc = errno;
    if (viaProc == EEXIST) {
        return viaProc;
    }
#ifdef AT_EMPTY_PATH
    if (::linkat(descriptorOf(handle), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
        return 0;
    }
#endif
    return viaProc;
}

int NativeFile::replace(Handle, const std::string& name, const std::string& path) {
    return std::rename(name.c_str(), path.c_str()) == 0 ? 0 : errno;
}

bool NativeFile::isHeldOrReadOnly(int) {
    // A rename here is refused by the folder, never by the file it replaces.
    return false;
}

long NativeFile::currentProcess() {
    return static_cast<long>(::getpid());
}

bool NativeFile::processEnded(long id) {
    return ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

void NativeFile::removeOnFatalSignals() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) {
        return;
    }
    for (int sig : kFatalSignals) {
        installHandler(sig);
    }
}

void NativeFile::registerTemporary(const std::string& name) {
    g_tempActive = 0;
    const size_t length = std::min(name.size(), kMaxRegisteredName);
    std::memcpy(g_tempPath, name.c_str(), length);
    g_tempPath[length] = '\0';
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
