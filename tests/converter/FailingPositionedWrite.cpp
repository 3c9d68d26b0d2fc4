// Preloaded into a program under test: its first positioned write is made,
// every later one fails with EIO, as when the disk fails in the middle of a
// copy into an existing file.
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using PositionedWrite = ssize_t (*)(int, const void*, size_t, off_t);

ssize_t failingWrite(const char* name, int fd, const void* data, size_t length, off_t offset) {
    static std::atomic<unsigned> calls{0};
    if (calls.fetch_add(1) >= 1) {
        errno = EIO;
        return -1;
    }
    const auto next = reinterpret_cast<PositionedWrite>(::dlsym(RTLD_NEXT, name));
    return next(fd, data, length, offset);
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
    return failingWrite("pwrite", fd, data, length, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t length, off_t offset) {
    return failingWrite("pwrite64", fd, data, length, offset);
}
