#pragma once

#include <string>
#include <wx/string.h>

// The client's few file-system operations, on paths as the platform names
// them: on Linux the bytes given (a name that is not valid UTF-8 stays the
// name it is), on Windows the wide text. Everything platform-specific about
// files is here.
class NativeFiles {
  public:
    enum class Kind {
        Missing,
        Folder,
        // A regular file.
        File,
        // A pipe, a device or a socket: written into, never replaced.
        Device,
    };

    enum class Written {
        Done,
        // Nothing was written and the old file, if any, is as it was.
        NotCreated,
        // The file was opened but could not be written whole.
        NotWhole,
    };

    // What the path names, links followed.
    static Kind kindOf(const wxString& path);

    // A descriptor open for reading that wxFile can attach; -1 on failure.
    static int openForReading(const wxString& path);

    // Makes the file hold exactly the bytes, all at once: they are written to
    // a temporary file beside it, which then takes its name, so that a reader
    // sees the old file or the whole new one, never a mix of two writers. A
    // file that could not be opened for writing (read-only) is refused.
    static Written replaceWhole(const wxString& path, const std::string& bytes);

    // Opens what the path names as it is and writes the bytes into it.
    static Written writeInto(const wxString& path, const std::string& bytes);
};
