#pragma once

#include "sequence_file/platform/NativeFile.h"

#include <functional>
#include <string>

// A file written out of sight that shows up under a real name only once it is
// complete. Where the system allows, it has no name at all until then, so that
// not even SIGKILL leaves it behind; where the file system refuses unnamed
// files, and on other systems, it has a hidden name, which its owner removes,
// which a fatal signal removes too and, where the system can, which goes when
// the process is killed. The object owns the file and keeps it open from its
// creation on: unless it was kept, it is gone when the object is.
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
    bool isOpen() const { return m_handle != sequence_file::detail::NativeFile::kNone; }
    // The path of a named file; empty for an unnamed one.
    const std::string& name() const { return m_name; }
    // The file's own handle (readable and writable); it stays with the
    // object.
    sequence_file::detail::NativeFile::Handle handle() const { return m_handle; }
    // A second handle onto the file for its writer; kNone on failure.
    sequence_file::detail::NativeFile::Handle duplicate() const;
    // Gives the file the name path, replacing what is there; 0, or the errno
    // of the failure. nameFor names the hidden step an unnamed file needs to
    // replace an existing one.
    int keepAs(const std::string& path, const NameFor& nameFor);
    // Removes a named file and closes the file.
    void discard();

    // A process that ends by a signal removes the named temporary file first;
    // a signal that was ignored when the program started stays ignored.
    static void removeOnFatalSignals();
    // Between these, a signal that ends the process takes effect only at
    // the release (signals of a fault excepted), for work that must not be
    // left half done.
    static void holdFatalSignals();
    static void releaseFatalSignals();

  private:
    // Gives an unnamed file a hidden name of its own; 0 or the errno.
    int nameHidden(const NameFor& nameFor);

    sequence_file::detail::NativeFile::Handle m_handle = sequence_file::detail::NativeFile::kNone;
    std::string m_name;
    bool m_kept = false;
};
