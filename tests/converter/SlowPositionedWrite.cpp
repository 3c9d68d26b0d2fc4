// Preloaded into a program under test: every positioned write waits 10 ms
// first, so that the copy of a finished file into an existing one lasts long
// enough for concurrent runs' copies to overlap.
#include <chrono>
#include <dlfcn.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace {

using PositionedWrite = ssize_t (*)(int, const void*, size_t, off_t);

ssize_t slowWrite(const char* name, int fd, const void* data, size_t length, off_t offset) {
    const auto next = reinterpret_cast<PositionedWrite>(::dlsym(RTLD_NEXT, name));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return next(fd, data, length, offset);
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
    return slowWrite("pwrite", fd, data, length, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t length, off_t offset) {
    return slowWrite("pwrite64", fd, data, length, offset);
}
