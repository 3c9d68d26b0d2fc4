// Preloaded into a program under test: its second positioned write sends
// the process SIGTERM just before it is made, as a user's kill would arrive
// in the middle of writing over an existing file.
#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using PositionedWrite = ssize_t (*)(int, const void*, size_t, off_t);

ssize_t terminatingWrite(const char* name, int fd, const void* data, size_t length, off_t offset) {
    static std::atomic<unsigned> calls{0};
    const auto next = reinterpret_cast<PositionedWrite>(::dlsym(RTLD_NEXT, name));
    if (calls.fetch_add(1) == 1) {
        ::kill(::getpid(), SIGTERM);
    }
    return next(fd, data, length, offset);
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
    return terminatingWrite("pwrite", fd, data, length, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t length, off_t offset) {
    return terminatingWrite("pwrite64", fd, data, length, offset);
}
