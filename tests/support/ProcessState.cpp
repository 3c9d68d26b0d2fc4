/*
 * Counts what readdir yields for a folder, "." and ".." included, and gives 0 if it cannot be
 * opened.
 */
#include "ProcessState.h"

#include <dirent.h>

namespace {

size_t entriesOf(const char* folder) {
    size_t count = 0;
    if (DIR* dir = opendir(folder)) {
        while (readdir(dir)) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

} // namespace

size_t openDescriptors() {
    return entriesOf("/proc/self/fd");
}

size_t runningThreads() {
    return entriesOf("/proc/self/task");
}
