#include "NativeFiles.h"
#include "TextCodec.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links are followed this many times at most, as the kernel does.
constexpr int kLinkLimit = 40;
constexpr int kNameAttempts = 100;
// A name holds at most 255 bytes; the temporary name adds 22 to the base.
constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kTemporaryNameExtra = 22;

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path a link leads to, so that the file, not the link, is replaced; a
// link to nothing yet leads to the file it will create.
std::string followedPath(std::string path) {
    for (int n = 0; n < kLinkLimit; ++n) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return path;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0) {
            return path;
        }
        target.resize(static_cast<std::size_t>(length));
        path = target.front() == '/' ? target : folderOf(path) + "/" + target;
    }
    return path;
}

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) {
            return fd;
        }
    }
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// A file beside the path under a hidden name of its own: created, never
// opened, so that no other writer's file is taken.
int createBeside(const std::string& path, std::string& name) {
    std::random_device seed;
    std::mt19937_64 random(
        seed() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // A long script name is cut short in its temporary name rather than
        // leaving the script unwritten.
        const std::string base = baseOf(path).substr(0, kMaxNameLength - kTemporaryNameExtra);
        name = fmt::format("{}/.{}.{:016x}.tmp", folderOf(path), base, random());
        // The mode a new file gets from its creator's umask, as the file
        // itself would have got.
        const int fd = openRetrying(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// The replaced file's permission bits and group go to its successor; false
// when they cannot (the file is then better written where it is).
bool takeOver(int fd, const struct stat& old) {
    return ::fchmod(fd, old.st_mode & 07777) == 0 &&
           ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
}

NativeFiles::Written writeInPlace(const std::string& path, const std::string& bytes) {
    const int fd = openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        return NativeFiles::Written::NotCreated;
    }
    const bool written = writeAll(fd, bytes);
    const bool closed = ::close(fd) == 0;
    return written && closed ? NativeFiles::Written::Done : NativeFiles::Written::NotWhole;
}

} // namespace

NativeFiles::Kind NativeFiles::kindOf(const wxString& path) {
    struct stat status {};
    if (::stat(TextCodec::pathBytes(path).c_str(), &status) != 0) {
        return Kind::Missing;
    }
    if (S_ISDIR(status.st_mode)) {
        return Kind::Folder;
    }
    return S_ISREG(status.st_mode) ? Kind::File : Kind::Device;
}

int NativeFiles::openForReading(const wxString& path) {
    return openRetrying(TextCodec::pathBytes(path), O_RDONLY);
}

NativeFiles::Written NativeFiles::replaceWhole(const wxString& path, const std::string& bytes) {
    const std::string target = followedPath(TextCodec::pathBytes(path));
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && (S_ISDIR(old.st_mode) || ::access(target.c_str(), W_OK) != 0)) {
        return Written::NotCreated;
    }
    // Another name of the same file, or another owner, would be lost with
    // the file: such a file is written where it is, as before.
    if (exists && (old.st_nlink > 1 || old.st_uid != ::geteuid())) {
        return writeInPlace(target, bytes);
    }
    std::string temporary;
    const int fd = createBeside(target, temporary);
    if (fd < 0) {
        // A folder that takes no new file may still hold a file we can write.
        return exists ? writeInPlace(target, bytes) : Written::NotCreated;
    }
    if (exists && !takeOver(fd, old)) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return writeInPlace(target, bytes);
    }
    // A file that replaces another is on the disk before its name is, so
    // that after a crash the old script, not an empty one, stands there.
    const bool written = writeAll(fd, bytes) && (!exists || ::fsync(fd) == 0);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return Written::NotWhole;
    }
    return Written::Done;
}

NativeFiles::Written NativeFiles::writeInto(const wxString& path, const std::string& bytes) {
    return writeInPlace(TextCodec::pathBytes(path), bytes);
}
