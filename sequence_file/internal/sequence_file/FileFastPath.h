#pragma once

#include <cstdint>
#include <memory>

class FSEQFile;

namespace sequence_file::detail {

class FrameDamage;
class StoredFrames;

// The converter's ways past the frame-by-frame calls: damage gathered
// instead of logged, and stored frames handed from file to file whole.
class FileFastPath {
  public:
    // Frames of source that cannot be read whole are added to damage instead
    // of being logged one by one; null (the default) logs them. Set before
    // the frames are read.
    static void setDamageReport(FSEQFile& source, std::shared_ptr<FrameDamage> damage);
    // The frames as stored, for a writer to read on threads of its own.
    // Only for an uncompressed dense file whose read ranges are its whole
    // frame, where the platform lets threads share the file; else null.
    // Shared, so that a caller can hand them on without knowing the type.
    static std::shared_ptr<const StoredFrames> storedFrames(const FSEQFile& source);
    // Takes frames [first, first + count) of m_seqChannelCount bytes from
    // frames, to be read there on the threads that compress them, or copied
    // within the kernel by an uncompressed writer, instead of being handed
    // over one by one; returns how many it took, from first on (0: the
    // caller hands them over itself).
    static uint32_t addStoredFrames(FSEQFile& dest, uint32_t first, uint32_t count,
                                    const std::shared_ptr<const StoredFrames>& frames);
};

} // namespace sequence_file::detail
