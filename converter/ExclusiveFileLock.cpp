#include "ExclusiveFileLock.h"

using sequence_file::detail::NativeFile;

ExclusiveFileLock::ExclusiveFileLock(NativeFile::Handle handle) : m_handle(handle) {
    m_held = m_handle != NativeFile::kNone && NativeFile::lock(m_handle);
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (m_held) {
        NativeFile::unlock(m_handle);
    }
}
