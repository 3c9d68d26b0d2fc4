#pragma once

#include <string>

// Where a conversion writes. A regular (or not yet existing) destination is
// written to a temporary file beside it and renamed into place only once it
// is complete, so a failed or interrupted run never leaves a half-written
// destination or damages an existing one; converting a file onto itself
// works. A destination that exists and is not a regular file (a device, a
// pipe) is written directly. A destination that is a link is written to
// the file it points to; the link stays.
class DestinationFile {
  public:
    explicit DestinationFile(std::string path);
    DestinationFile(const DestinationFile&) = delete;
    DestinationFile& operator=(const DestinationFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~DestinationFile();

    // Creates the temporary file; false (logged) when that is impossible.
    bool prepare();
    // The path the sequence writer must create and fill.
    const std::string& writePath() const;
    // Moves the finished file into place; false (logged) on failure.
    bool commit();

  private:
    void discard();

    std::string m_path;
    // m_path with a link resolved: where the temporary file goes and what
    // it replaces.
    std::string m_target;
    std::string m_tempPath;
    bool m_direct = false;
    bool m_committed = false;
    unsigned m_mode = 0;
};
