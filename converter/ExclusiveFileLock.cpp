#include "converter/ExclusiveFileLock.h"

#include <cerrno>
#include <sys/file.h>

ExclusiveFileLock::ExclusiveFileLock(int descriptor) : m_descriptor(descriptor) {
    if (m_descriptor < 0) {
        return;
    }
    int result = 0;
    do {
        result = ::flock(m_descriptor, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    m_held = result == 0;
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (m_held) {
        ::flock(m_descriptor, LOCK_UN);
    }
}
