#include "DestinationFile.h"

#include "ExclusiveFileLock.h"
#include "WriteFailure.h"
#include "sequence_file/PlatformPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <spdlog/spdlog.h>
#include <utility>
#include <vector>

using sequence_file::detail::FileStream;
using sequence_file::detail::NativeFile;
using sequence_file::detail::PlatformPath;

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxNameLength = 255;
constexpr size_t kCopyPiece = 1 << 20;

std::string tempSuffix(unsigned attempt) {
    return ".tmp-" + std::to_string(NativeFile::currentProcess()) + "-" + std::to_string(attempt);
}

fs::path folderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

std::string folderName(const std::string& file) {
    return PlatformPath::fromPath(folderOf(PlatformPath::toPath(file)));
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

} // namespace

DestinationFile::DestinationFile(std::string path) : m_path(std::move(path)) {}

DestinationFile::~DestinationFile() {
    if (!m_committed) {
        m_temp.discard();
    }
    NativeFile::close(m_out);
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
    const fs::path folder = folderOf(target);
    for (const std::string& name : NativeFile::folderEntries(PlatformPath::fromPath(folder))) {
        const auto owner = temporaryOwner(name, base);
        if (owner && *owner != NativeFile::currentProcess() && NativeFile::processEnded(*owner)) {
            NativeFile::remove(PlatformPath::fromPath(folder / PlatformPath::toPath(name)));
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
    NativeFile::Status status;
    const int error = NativeFile::statusOf(m_path, status);
    if (error == 0) {
        if (!status.regular) {
            return prepareNonRegular();
        }
        m_target = NativeFile::followLinks(m_path);
        m_oldSize = status.size;
        m_owner = status.owner;
        m_group = status.group;
        m_mode = status.mode;
        return prepareExisting(status);
    }
    if (error != ENOENT) {
        spdlog::error("Cannot create output file {}: {}", m_path, std::strerror(error));
        return false;
    }
    m_target = NativeFile::followLinks(m_path);
    return prepareNew();
}

FileStream DestinationFile::takeStream() {
    if (m_kind == Kind::direct) {
        return FileStream::fromHandle(std::exchange(m_out, NativeFile::kNone));
    }
    // The temporary file is new: the library may reserve its room and leave
    // its zero pages unwritten.
    FileStream stream = FileStream::fromNewFile(m_temp.duplicate());
    // It is synced before it replaces the old file: the disk takes it as it
    // is written instead of all at the end.
    if (m_replacesFile) {
        stream.writeBackEarly();
    }
    return stream;
}

bool DestinationFile::prepareNonRegular() {
    int error = 0;
    m_out = NativeFile::openForWriting(m_path, error);
    if (m_out == NativeFile::kNone) {
        spdlog::error("Cannot write output file {}: {}", m_path, std::strerror(error));
        return false;
    }
    // A device that can be positioned takes the bytes as they come, never a
    // temporary copy of the whole file first: the null device makes the
    // conversion a check that decodes every frame and keeps nothing.
    if (NativeFile::writesInPlace(m_out)) {
        m_kind = Kind::direct;
        return true;
    }
    // A pipe, a terminal: the block table and offsets are written last, at
    // the front, so they get the finished file.
    m_kind = Kind::copyOut;
    return stageAside();
}

bool DestinationFile::prepareExisting(const NativeFile::Status& status) {
    // Replacing a file is only right where writing into it would be: one
    // that may not be written, or that another program holds, is refused
    // before any work.
    int error = 0;
    m_out = NativeFile::openForWriting(m_target, error);
    if (m_out == NativeFile::kNone) {
        spdlog::error("Cannot write output file {}: {}", m_path,
                      error == EBUSY ? "another program has it open" : std::strerror(error));
        return false;
    }
    m_kind = Kind::rewrite;
    removeStaleTemporaries();
    // A rename would cut the other links off the converted file.
    const bool manyLinks = status.links > 1;
    if (!manyLinks && stageBeside() &&
        NativeFile::keepOwner(m_temp.handle(), m_owner, m_group) == 0) {
        m_kind = Kind::replace;
        m_replacesFile = true;
        NativeFile::close(std::exchange(m_out, NativeFile::kNone));
        return true;
    }
    // No room for a temporary file beside it, or a rename would give it
    // another owner: it is finished aside and copied into.
    return m_temp.isOpen() || stageAside();
}

bool DestinationFile::prepareNew() {
    m_mode = NativeFile::newFileMode();
    m_kind = Kind::replace;
    removeStaleTemporaries();
    if (!stageBeside()) {
        spdlog::error("Cannot create output file {}: {}", m_path, std::strerror(errno));
        return false;
    }
    return true;
}

bool DestinationFile::stageBeside() {
    int error = m_temp.create(folderName(m_target),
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
    const std::string folder = NativeFile::temporaryFolder();
    int error = m_temp.create(folder, [&folder](unsigned attempt) {
        return PlatformPath::fromPath(PlatformPath::toPath(folder) /
                                      (".sevrin" + tempSuffix(attempt)));
    });
    if (error != 0) {
        spdlog::error("Cannot create a temporary file in {} for output file {}: {}", folder, m_path,
                      std::strerror(error));
        return false;
    }
    return true;
}

bool DestinationFile::hasRoomFor(uint64_t bytes) const {
    if (m_kind == Kind::direct) {
        return true;
    }
    // The room the file already holds is its own: the library reserves a
    // new file's room as soon as its header, and so its size, is known.
    const uint64_t free = NativeFile::freeBytes(m_temp.handle());
    const uint64_t held = NativeFile::allocatedBytes(m_temp.handle());
    uint64_t available = free > UINT64_MAX - held ? UINT64_MAX : free + held;
    uint64_t needed = bytes;
    if (m_kind == Kind::rewrite && bytes > m_oldSize) {
        const uint64_t growth = bytes - m_oldSize;
        if (NativeFile::sameVolume(m_out, m_temp.handle())) {
            needed += growth;
        } else if (growth > NativeFile::freeBytes(m_out)) {
            needed = growth;
            available = NativeFile::freeBytes(m_out);
        }
    }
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
    // The replaced file keeps its permission bits (set after its owner,
    // which clears the set-id bits); a new one gets what creating it
    // directly would have given.
    if (const int error = NativeFile::setMode(m_temp.handle(), m_mode)) {
        spdlog::critical("Error replacing output file {}: {}", m_path, std::strerror(error));
        return false;
    }
    // A file that replaces another is on the disk before its name is: after
    // a crash the old file, not an empty one, stands there. A new file needs
    // no such wait, as nothing is lost with it.
    if (m_replacesFile) {
        if (const int error = NativeFile::sync(m_temp.handle())) {
            spdlog::critical("Error replacing output file {}: {}", m_path, std::strerror(error));
            return false;
        }
    }
    const int error =
        m_temp.keepAs(m_target, [this](unsigned attempt) { return hiddenName(attempt); });
    if (error == 0) {
        return true;
    }
    // Another program may have opened it since it was checked.
    if (NativeFile::isHeldOrReadOnly(error)) {
        spdlog::critical(
            "Error replacing output file {}: another program has it open, or it is read-only",
            m_path);
        return false;
    }
    spdlog::critical("Error replacing output file {}: {}", m_path, std::strerror(error));
    return false;
}

// 0, or the errno of the failure.
int DestinationFile::copyFinishedBytes(bool rewrite) {
    const NativeFile::Handle from = m_temp.handle();
    const uint64_t size = NativeFile::sizeOf(from);
    if (rewrite) {
        bool taken = false;
        if (const int error = NativeFile::reserve(m_out, size, taken)) {
            return error;
        }
    }
    std::vector<char> piece(kCopyPiece);
    for (uint64_t done = 0; done < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - done));
        const size_t got = NativeFile::readAt(from, done, piece.data(), want);
        if (got == 0) {
            return EIO;
        }
        const int error = rewrite ? NativeFile::writeAt(m_out, piece.data(), got, done)
                                  : NativeFile::writeAll(m_out, piece.data(), got);
        if (error != 0) {
            return error;
        }
        done += got;
    }
    if (rewrite) {
        return NativeFile::truncate(m_out, size);
    }
    return 0;
}

// The room reserved for a copy that then failed stays taken past the file's
// end (ext4 also keeps what a reservation that ran out of room took before
// it stopped). Cutting the file at its own length gives it back and changes
// none of its bytes; the copy only ever makes it longer, so a shorter length
// means it cannot be told, and nothing is cut. The run fails with the copy's
// reason whether this succeeds or not.
void DestinationFile::giveBackRoomPastEnd() const {
    const uint64_t end = NativeFile::sizeOf(m_out);
    if (end >= m_oldSize) {
        NativeFile::truncate(m_out, end);
    }
}

bool DestinationFile::copyInto(bool rewrite) {
    int error = 0;
    {
        // Runs that copy into one file (through its hard links, say) take
        // turns, so that the last one's file stands whole, never a mix.
        const ExclusiveFileLock turn(rewrite ? m_out : NativeFile::kNone);
        // Ended midway, the copy would leave an existing file half old, half
        // new: a signal sent meanwhile takes effect once it is done. A pipe
        // is not held so, as its reader may never read on.
        if (rewrite) {
            TemporaryFile::holdFatalSignals();
        }
        error = copyFinishedBytes(rewrite);
        if (rewrite && error != 0) {
            giveBackRoomPastEnd();
        }
    }
    const int closed = NativeFile::close(std::exchange(m_out, NativeFile::kNone));
    if (error == 0) {
        error = closed;
    }
    TemporaryFile::releaseFatalSignals();
    if (error == 0) {
        return true;
    }
    spdlog::error("Copying the finished file into output file {} failed: {}", m_path,
                  std::strerror(error));
    WriteFailure::report(m_path, error);
    return false;
}
