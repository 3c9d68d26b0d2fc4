#pragma once

#include "ConversionSettings.h"

#include <cstdint>
#include <string>

class FSEQFile;
namespace sequence_file::detail {
class FrameDamage;
} // namespace sequence_file::detail

// Copies every frame of an open source into a new destination file made
// with the conversion settings.
class ConversionPipeline {
  public:
    ConversionPipeline(const ConversionSettings& settings, FSEQFile& source);
    // 0 when the destination was written completely, 1 otherwise (logged):
    // also when frames of the source could not be read, which are written
    // as zeros (a source converted in place is then left as it was).
    int run(const std::string& outputPath);

  private:
    struct Layout;
    struct FrameBuffers;
    Layout planLayout() const;
    int convert(const std::string& outputPath);
    uint32_t framesBeforeSourceEnd(bool whole = false) const;
    // Whether frames are copied one by one, through frame buffers.
    bool copiesFrames(const Layout& layout) const;
    static bool allocateBuffers(const Layout& layout, FrameBuffers& buffers);
    bool copyFrames(const Layout& layout, FSEQFile& dest, FrameBuffers& buffers,
                    sequence_file::detail::FrameDamage& damage);
    // Logs a line for each stretch of frames that could not be read;
    // returns how many frames they hold.
    static uint64_t reportDamage(const sequence_file::detail::FrameDamage& damage);
    static const uint8_t* stagedFrame(const Layout& layout, const uint8_t* frame, uint8_t* packed);

    ConversionSettings m_settings;
    FSEQFile& m_source;
};
