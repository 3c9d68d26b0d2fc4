#include "converter/TemporaryFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include "sequence_file/PlatformPath.h"

#include <windows.h>
#endif

namespace {

constexpr unsigned kAttempts = 100;

// The named temporary file of the running conversion, for the signal
// handler, which may only use async-signal-safe calls.
char g_tempPath[4096];
volatile std::sig_atomic_t g_tempActive = 0;
#ifdef _WIN32
// The same name for the console handler, which deletes by the wide name.
wchar_t g_tempWide[4096];

std::wstring wideName(const std::string& name) {
    return PlatformPath::toPath(name).wstring();
}
#endif

void registerName(const std::string& name) {
    g_tempActive = 0;
    std::memcpy(g_tempPath, name.c_str(), name.size() + 1);
#ifdef _WIN32
    const std::wstring wide = wideName(name);
    const size_t length = std::min(wide.size(), std::size(g_tempWide) - 1);
    std::wmemcpy(g_tempWide, wide.c_str(), length);
    g_tempWide[length] = L'\0';
#endif
    g_tempActive = 1;
}

void unregisterName() {
    g_tempActive = 0;
}

#ifndef _WIN32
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
#endif

extern "C" void removeTempAndReraise(int sig) {
#ifndef _WIN32
    if (g_holding && canWait(sig)) {
        g_heldSignal = sig;
        return;
    }
#endif
    if (g_tempActive) {
#ifdef _WIN32
        DeleteFileW(g_tempWide);
#else
        ::unlink(g_tempPath);
#endif
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

#ifdef _WIN32
// Ctrl+C, Ctrl+Break and a closed console window end the process through
// the handler that comes after this one; the temporary file goes first. The
// writer opened it so that it can be deleted while open.
BOOL WINAPI removeTempOnConsoleEvent(DWORD) {
    if (g_tempActive) {
        DeleteFileW(g_tempWide);
    }
    return FALSE;
}
#endif

#ifndef _WIN32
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

int openNamed(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}
#endif

} // namespace

TemporaryFile::~TemporaryFile() {
    discard();
}

bool TemporaryFile::isOpen() const {
#ifdef _WIN32
    return !m_name.empty();
#else
    return m_fd >= 0;
#endif
}

void TemporaryFile::removeOnFatalSignals() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) {
        return;
    }
#ifdef _WIN32
    SetConsoleCtrlHandler(removeTempOnConsoleEvent, TRUE);
    std::signal(SIGINT, removeTempAndReraise);
    std::signal(SIGTERM, removeTempAndReraise);
    std::signal(SIGABRT, removeTempAndReraise);
#else
    for (int sig : kFatalSignals) {
        installHandler(sig);
    }
#endif
}

#ifndef _WIN32
void TemporaryFile::holdFatalSignals() {
    g_heldSignal = 0;
    g_holding = 1;
}

void TemporaryFile::releaseFatalSignals() {
    g_holding = 0;
    if (const int sig = g_heldSignal) {
        g_heldSignal = 0;
        removeTempAndReraise(sig);
    }
}
#endif

int TemporaryFile::create(const std::string& folder, const NameFor& nameFor) {
    discard();
    removeOnFatalSignals();
#ifndef _WIN32
    m_fd = openUnnamed(folder);
    if (m_fd >= 0) {
        return 0;
    }
    if (!refusesUnnamed(errno)) {
        return errno;
    }
#else
    (void)folder;
#endif
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        std::string candidate = nameFor(attempt);
        if (candidate.size() >= sizeof g_tempPath) {
            return ENAMETOOLONG;
        }
#ifdef _WIN32
        std::FILE* f = PlatformPath::openFile(candidate, "wbx");
        if (!f) {
            if (errno == EEXIST) {
                continue;
            }
            return errno;
        }
        std::fclose(f);
#else
        m_fd = openNamed(candidate);
        if (m_fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return errno;
        }
#endif
        m_name = candidate;
        registerName(m_name);
        return 0;
    }
    return EEXIST;
}

#ifndef _WIN32
int TemporaryFile::duplicate() const {
    return m_fd >= 0 ? ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0) : -1;
}

int TemporaryFile::linkUnnamed(const std::string& path) const {
    // Through /proc any user may give an unnamed file a name; the empty path
    // form needs a privilege, but works where /proc is not mounted.
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    const int viaProc = errno;
    if (viaProc == EEXIST) {
        return viaProc;
    }
#ifdef AT_EMPTY_PATH
    if (::linkat(m_fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
        return 0;
    }
#endif
    return viaProc;
}
#endif

int TemporaryFile::keepAs(const std::string& path, const NameFor& nameFor) {
    if (!isOpen()) {
        return EBADF;
    }
#ifndef _WIN32
    if (m_name.empty()) {
        int error = linkUnnamed(path);
        if (error == 0) {
            m_kept = true;
            return 0;
        }
        if (error != EEXIST) {
            return error;
        }
        // A link never replaces a file: the file gets a hidden name of its
        // own first, which a signal removes, and is renamed over the old one.
        for (unsigned attempt = 0; attempt < kAttempts && m_name.empty(); ++attempt) {
            std::string candidate = nameFor(attempt);
            if (candidate.size() >= sizeof g_tempPath) {
                return ENAMETOOLONG;
            }
            registerName(candidate);
            error = linkUnnamed(candidate);
            if (error == 0) {
                m_name = candidate;
            } else if (error != EEXIST) {
                unregisterName();
                return error;
            }
        }
        if (m_name.empty()) {
            unregisterName();
            return EEXIST;
        }
    }
    if (std::rename(m_name.c_str(), path.c_str()) != 0) {
        return errno;
    }
#else
    (void)nameFor;
    // The C library's rename does not replace an existing file here; the
    // move is on the disk when the call returns.
    if (!MoveFileExW(wideName(m_name).c_str(), wideName(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return PlatformPath::errnoOf(GetLastError());
    }
#endif
    unregisterName();
    m_name.clear();
    m_kept = true;
    return 0;
}

void TemporaryFile::discard() {
    if (!m_name.empty() && !m_kept) {
        unregisterName();
#ifdef _WIN32
        DeleteFileW(wideName(m_name).c_str());
#else
        std::remove(m_name.c_str());
#endif
    }
    m_name.clear();
    m_kept = false;
#ifndef _WIN32
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
#endif
}
