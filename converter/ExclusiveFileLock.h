#pragma once

#include "sequence_file/platform/NativeFile.h"

// An exclusive lock on a whole open file, held for the object's lifetime.
// Making one waits until no other process holds the file's lock, so that
// processes that write into one file take turns instead of mixing their
// bytes. Advisory on Linux: it binds those who take it.
class ExclusiveFileLock {
  public:
    // kNone takes no lock. Where the file system has no locks, none is held
    // and the caller goes on as before.
    explicit ExclusiveFileLock(sequence_file::detail::NativeFile::Handle handle);
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
    ~ExclusiveFileLock();

    bool held() const { return m_held; }

  private:
    sequence_file::detail::NativeFile::Handle m_handle;
    bool m_held = false;
};
