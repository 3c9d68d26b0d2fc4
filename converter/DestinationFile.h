#pragma once

#include "TemporaryFile.h"
#include "sequence_file/FileStream.h"
#include "sequence_file/platform/NativeFile.h"

#include <cstdint>
#include <string>

// Where a conversion writes. The file is written out of sight and put in
// place only once it is complete, so a failed or interrupted run never leaves
// a half-written destination or damages an existing one, and converting a
// file onto itself works:
// - a new file, or an existing one that renaming keeps intact, is written to
//   a temporary file beside it, which then replaces it (owner, group and
//   permission bits kept);
// - an existing file that a rename would change (more hard links, an owner
//   that cannot be kept) or that has no room for a temporary file beside it
//   is finished in a temporary file and then copied into;
// - a destination that is neither is written directly when it is a device
//   or can be repositioned, and otherwise (a pipe) finished in a temporary
//   file and then copied out.
// A link is written through, to the file it points to, also when that does
// not exist yet. A file the user could not open for writing is refused.
class DestinationFile {
  public:
    explicit DestinationFile(std::string path);
    DestinationFile(const DestinationFile&) = delete;
    DestinationFile& operator=(const DestinationFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~DestinationFile();

    // Opens what the conversion writes; false after an error line naming
    // the destination.
    bool prepare();
    // The stream the sequence writer fills; taken once, after prepare.
    sequence_file::detail::FileStream takeStream();
    // False, after a critical line, when a file of bytes cannot fit where
    // it is written.
    bool hasRoomFor(uint64_t bytes) const;
    // Puts the finished and closed file in place; false after a critical
    // line.
    bool commit();

  private:
    enum class Kind {
        direct,  // written as it is (a device)
        copyOut, // finished aside, then copied to a stream that cannot seek
        replace, // finished beside, then renamed over the destination
        rewrite, // finished aside, then copied into the existing file
    };

    bool prepareNonRegular();
    bool prepareExisting(const sequence_file::detail::NativeFile::Status& status);
    bool prepareNew();
    bool stageBeside();
    bool stageAside();
    bool commitReplace();
    bool copyInto(bool rewrite);
    int copyFinishedBytes(bool rewrite);
    void giveBackRoomPastEnd() const;
    std::string hiddenName(unsigned attempt) const;
    void removeStaleTemporaries() const;

    std::string m_path;
    // m_path with links resolved: what is replaced or rewritten.
    std::string m_target;
    Kind m_kind = Kind::replace;
    TemporaryFile m_temp;
    // A direct destination's stream; the destination of copyOut and rewrite.
    sequence_file::detail::NativeFile::Handle m_out = sequence_file::detail::NativeFile::kNone;
    bool m_committed = false;
    // An existing file is renamed over.
    bool m_replacesFile = false;
    unsigned m_mode = 0;
    // The existing file's size, owner and group.
    uint64_t m_oldSize = 0;
    unsigned m_owner = 0;
    unsigned m_group = 0;
};
