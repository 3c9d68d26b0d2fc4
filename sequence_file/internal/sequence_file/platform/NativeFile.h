#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace sequence_file::detail {

// The few file and process operations that the library and the converter
// need from the operating system, one definition per system. Everything
// above this class follows one set of rules; only what the systems name
// differently lives here. Failures are errno values (0: none).
class NativeFile {
  public:
    // A descriptor, or the value of a handle.
    using Handle = std::intptr_t;
    static constexpr Handle kNone = -1;

    // What a name stands for, links followed.
    struct Status {
        bool exists = false;
        // A file of bytes on a disk, as opposed to a device, pipe or folder.
        bool regular = false;
        uint64_t size = 0;
        unsigned links = 1;
        unsigned owner = 0;
        unsigned group = 0;
        unsigned mode = 0;
    };
    // 0, or the errno of the failure (ENOENT for nothing there).
    static int statusOf(const std::string& path, Status& status);
    // The file a path stands for: links are followed, also to a file that
    // does not exist yet.
    static std::string followLinks(const std::string& path);
    // The names in a folder, without "." and "..".
    static std::vector<std::string> folderEntries(const std::string& folder);
    static void remove(const std::string& path);
    // The system's own folder for temporary files, never one the
    // environment names.
    static std::string temporaryFolder();
    // The mode bits a file created now gets.
    static unsigned newFileMode();

    // An existing file or device opened for writing, without truncating it;
    // kNone with error set. A file that may not be written (its permissions,
    // a read-only attribute, another program holding it) is refused here.
    static Handle openForWriting(const std::string& path, int& error);
    // Whether what was opened takes its bytes where they are written: it can
    // be repositioned (a file, the null device), unlike a pipe or a terminal.
    static bool writesInPlace(Handle handle);
    // A second handle onto the same open file, sharing its position.
    static Handle duplicate(Handle handle);
    // A handle of its own for reading an open file: threads may read it at
    // once, with positioned reads, without moving the original's position.
    static Handle reopenForReading(Handle handle);
    static int close(Handle handle);
    static Handle handleOf(std::FILE* file);
    // A buffered stream writing through handle, which it then owns; null
    // (and the handle closed) when it cannot be made.
    static std::FILE* streamOf(Handle handle);
    // A file by name, created when missing and emptied when not; null on
    // failure (errno set).
    static std::FILE* createForWriting(const std::string& path);

    // Up to length bytes at position, however many calls it takes; fewer at
    // the end of the file or on an error. Safe from any thread on a handle
    // from reopenForReading.
    static size_t readAt(Handle handle, uint64_t position, void* data, size_t length);
    // As readAt on a stream's own file, leaving the stream's position as it was.
    static size_t readAtStream(std::FILE* file, uint64_t position, void* data, size_t length);
    // All of length bytes at position; 0 or the errno of the failure.
    static int writeAt(Handle handle, const void* data, size_t length, uint64_t position);
    // All of length bytes at the handle's own position.
    static int writeAll(Handle handle, const void* data, size_t length);
    // Copies up to length bytes between two files within the system, where
    // it has such a copy; the bytes copied, 0 where it does not copy.
    static uint64_t copyRegion(Handle from, uint64_t fromPosition, Handle to, uint64_t toPosition,
                               uint64_t length);
    // The page within which copyRegion's positions should lie alike.
    static constexpr uint64_t kCopyAlignment = 4096;
    static bool seekStream(std::FILE* file, int64_t position, int whence);
    static int64_t tellStream(std::FILE* file);
    static std::time_t modificationTime(std::FILE* file);
    static uint64_t sizeOf(Handle handle);
    // Bytes the file system holds for the file, reserved room included; 0
    // when the system does not say.
    static uint64_t allocatedBytes(Handle handle);
    static int truncate(Handle handle, uint64_t size);
    // Takes the space for size bytes where the file system can; the errno
    // of a lack of room (ENOSPC, EDQUOT, EFBIG), else 0. taken tells whether
    // the space is the file's now.
    static int reserve(Handle handle, uint64_t size, bool& taken);
    // Starts the disk on the bytes written so far (length 0: all of them);
    // only a start, what fails the sync reports.
    static void startWriteBack(Handle handle, uint64_t position, uint64_t length);
    // Waits until the file's bytes are on the disk.
    static int sync(Handle handle);
    // Bytes the user may still write on the file's volume; UINT64_MAX when
    // nothing is known.
    static uint64_t freeBytes(Handle handle);
    static bool sameVolume(Handle a, Handle b);
    // Gives an existing file the owner and group, and the mode bits.
    static int keepOwner(Handle handle, unsigned owner, unsigned group);
    static int setMode(Handle handle, unsigned mode);
    // Holds an exclusive lock on the whole file until unlock; false where the
    // file system has none.
    static bool lock(Handle handle);
    static void unlock(Handle handle);

    // A temporary file in folder, private to its owner, kept open. Where
    // the system can, it has no name (name stays empty); otherwise it gets
    // the first free name of nameFor, and is marked so that it goes when the
    // last handle closes, also when the process is killed.
    static int createTemporary(const std::string& folder,
                               const std::function<std::string(unsigned)>& nameFor,
                               unsigned attempts, Handle& handle, std::string& name);
    // Gives a file with no name the name path, when nothing is there.
    static int nameUnnamed(Handle handle, const std::string& path);
    // Replaces what stands at path by the complete file named name (open as
    // handle): the file stays when its handle closes, and is on the disk
    // with its name when this returns where the system promises so.
    static int replace(Handle handle, const std::string& name, const std::string& path);
    // Errors by which a named temporary file's replace says that another
    // program has the destination open, or that it may not be replaced.
    static bool isHeldOrReadOnly(int error);

    static long currentProcess();
    // No process of that id runs; one that cannot be looked at is taken to run.
    static bool processEnded(long id);

    // A process that ends by a signal or a console event removes the named
    // file registered last first; a signal ignored at the start stays ignored.
    static void removeOnFatalSignals();
    static void registerTemporary(const std::string& name);
    static void unregisterTemporary();
    // Between these, an end that can wait (an interrupt, a hang-up, a request
    // to terminate) takes effect only at the release.
    static void holdFatalSignals();
    static void releaseFatalSignals();
    // The longest name registerTemporary takes.
    static constexpr size_t kMaxRegisteredName = 4095;
};

} // namespace sequence_file::detail
