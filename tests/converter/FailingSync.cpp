// Preloaded into a program under test: every request to put a file's data
// on the disk fails with EIO, as it does when the disk fails under it.
#include <cerrno>

extern "C" int fsync(int) {
    errno = EIO;
    return -1;
}

extern "C" int fdatasync(int) {
    errno = EIO;
    return -1;
}
