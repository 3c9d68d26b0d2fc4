#include "StandardStreams.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A path that does not exist yet, or a stream that is closed, is no match;
// nor is a device (the null device, a terminal), which takes both the log
// and a file without harm to either.
bool sameFile(int stream, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return ::fstat(stream, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           !S_ISCHR(named.st_mode) && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace

bool StandardStreams::outputIs(const std::string& path) {
    return sameFile(STDOUT_FILENO, path);
}

bool StandardStreams::errorIs(const std::string& path) {
    return sameFile(STDERR_FILENO, path);
}
