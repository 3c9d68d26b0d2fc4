#include "converter/ExclusiveFileLock.h"

#include <io.h>
#include <windows.h>

namespace {

HANDLE handleOf(int descriptor) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

} // namespace

ExclusiveFileLock::ExclusiveFileLock(int descriptor) : m_descriptor(descriptor) {
    if (m_descriptor < 0 || handleOf(m_descriptor) == INVALID_HANDLE_VALUE) {
        return;
    }
    // The whole file, however long it grows: the largest range there is.
    OVERLAPPED from{};
    m_held = LockFileEx(handleOf(m_descriptor), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD,
                        &from) != 0;
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (m_held) {
        OVERLAPPED from{};
        UnlockFileEx(handleOf(m_descriptor), 0, MAXDWORD, MAXDWORD, &from);
    }
}
