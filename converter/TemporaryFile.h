#pragma once

#include <functional>
#include <string>

// A file written out of sight that shows up under a real name only once it is
// complete. On Linux it has no name at all until then, so that not even
// SIGKILL leaves it behind; where the file system refuses unnamed files, and
// on other systems, it has a hidden name, which its owner removes and which a
// fatal signal removes too. The object owns the file: unless it was kept, it
// is gone when the object is.
class TemporaryFile {
  public:
    // Names for a named temporary file, one per attempt.
    using NameFor = std::function<std::string(unsigned attempt)>;

    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    // Creates the file in folder, private to its owner; 0, or the errno of
    // the failure.
    int create(const std::string& folder, const NameFor& nameFor);
    bool isOpen() const;
    // The path of a named file; empty for an unnamed one.
    const std::string& name() const { return m_name; }
#ifndef _WIN32
    // The file's own descriptor (readable and writable); it stays with the
    // object.
    int descriptor() const {
        return m_fd;
    }
    // A second descriptor onto the file for its writer; -1 on failure.
    int duplicate() const;
#endif
    // Gives the file the name path, replacing what is there; 0, or the errno
    // of the failure. nameFor names the hidden step an unnamed file needs to
    // replace an existing one.
    int keepAs(const std::string& path, const NameFor& nameFor);
    // Removes a named file and closes the file.
    void discard();

    // A process that ends by a signal removes the named temporary file first;
    // a signal that was ignored when the program started stays ignored.
    static void removeOnFatalSignals();
#ifndef _WIN32
    // Between these, a signal that ends the process takes effect only at
    // the release (signals of a fault excepted), for work that must not be
    // left half done.
    static void holdFatalSignals();
    static void releaseFatalSignals();
#endif

  private:
#ifndef _WIN32
    int linkUnnamed(const std::string& path) const;
    int m_fd = -1;
#endif
    std::string m_name;
    bool m_kept = false;
};
