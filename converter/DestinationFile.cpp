#include "converter/DestinationFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <spdlog/spdlog.h>
#include <sys/stat.h> // umask
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t kMaxNameLength = 255;

// The temporary file of the running conversion, for the signal handler,
// which may only use async-signal-safe calls.
char g_tempPath[4096];
volatile std::sig_atomic_t g_tempActive = 0;

extern "C" void removeTempAndReraise(int sig) {
    if (g_tempActive) {
        std::remove(g_tempPath);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void installSignalHandlers() {
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true)) {
        std::signal(SIGINT, removeTempAndReraise);
        std::signal(SIGTERM, removeTempAndReraise);
#ifdef SIGHUP
        std::signal(SIGHUP, removeTempAndReraise);
#endif
    }
}

unsigned defaultNewFileMode() {
#ifdef _WIN32
    return 0666;
#else
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
#endif
}

std::string tempNameFor(const std::filesystem::path& destination, unsigned attempt) {
    const std::string suffix = ".tmp-" +
#ifdef _WIN32
                               std::to_string(attempt);
#else
                               std::to_string(::getpid()) + "-" + std::to_string(attempt);
#endif
    // A name may have at most 255 bytes: a long destination name is cut
    // short in its temporary name rather than making the conversion fail.
    std::string base = destination.filename().string();
    base.resize(std::min(base.size(), kMaxNameLength - 1 - suffix.size()));
    return (destination.parent_path() / ("." + base + suffix)).string();
}

// The file a destination path stands for: a link is followed, so that the
// file it points to receives the conversion and the link itself stays.
std::string resolvedTarget(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        return path;
    }
    auto target = std::filesystem::canonical(path, ec);
    // A dangling link, or one to something that has no name (a pipe).
    return ec ? path : target.string();
}

// Creates a new file, never reusing one that is already there. On POSIX it is
// private (0600) until the finished file gets its real permission bits.
bool createExclusive(const std::string& path) {
#ifdef _WIN32
    std::FILE* f = std::fopen(path.c_str(), "wbx");
    if (f) {
        std::fclose(f);
    }
    return f != nullptr;
#else
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
    return fd >= 0;
#endif
}

} // namespace

DestinationFile::DestinationFile(std::string path) : m_path(std::move(path)) {}

DestinationFile::~DestinationFile() {
    if (!m_committed) {
        discard();
    }
}

bool DestinationFile::prepare() {
    m_target = resolvedTarget(m_path);
    std::error_code ec;
    auto status = std::filesystem::status(m_target, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        m_direct = true;
        return true;
    }
    m_mode = std::filesystem::exists(status)
                 ? static_cast<unsigned>(status.permissions() & std::filesystem::perms::mask)
                 : defaultNewFileMode();

    installSignalHandlers();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = tempNameFor(m_target, attempt);
        if (candidate.size() >= sizeof g_tempPath) {
            break;
        }
        if (!createExclusive(candidate)) {
            if (errno == EEXIST) {
                continue;
            }
            spdlog::critical("Cannot create a temporary file beside {}: {}", m_path,
                             std::strerror(errno));
            return false;
        }
        m_tempPath = candidate;
        std::memcpy(g_tempPath, candidate.c_str(), candidate.size() + 1);
        g_tempActive = 1;
        return true;
    }
    spdlog::critical("Cannot create a temporary file beside {}", m_path);
    return false;
}

const std::string& DestinationFile::writePath() const {
    return m_direct ? m_path : m_tempPath;
}

bool DestinationFile::commit() {
    if (m_direct) {
        m_committed = true;
        return true;
    }
    std::error_code ec;
    // The replaced file keeps its permission bits; a new one gets what
    // creating it directly would have given.
    std::filesystem::permissions(m_tempPath, static_cast<std::filesystem::perms>(m_mode), ec);
    std::filesystem::rename(m_tempPath, m_target, ec);
    if (ec) {
        spdlog::critical("Error replacing output file {}: {}", m_path, ec.message());
        return false;
    }
    g_tempActive = 0;
    m_committed = true;
    return true;
}

void DestinationFile::discard() {
    if (m_tempPath.empty()) {
        return;
    }
    g_tempActive = 0;
    std::error_code ec;
    std::filesystem::remove(m_tempPath, ec);
    m_tempPath.clear();
}
