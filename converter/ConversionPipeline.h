#pragma once

#include "converter/ConversionSettings.h"

#include <cstdint>
#include <optional>
#include <string>

class FSEQFile;

// Copies every frame of an open source into a new destination file made
// with the conversion settings.
class ConversionPipeline {
  public:
    ConversionPipeline(const ConversionSettings& settings, FSEQFile& source);
    // 0 when the destination was written completely, 1 otherwise (logged).
    int run(const std::string& outputPath);

  private:
    struct Layout;
    Layout planLayout() const;
    int convert(const std::string& outputPath);
    uint32_t framesBeforeSourceEnd(bool whole = false) const;
    bool copyFrames(const Layout& layout, FSEQFile& dest);
    static const uint8_t* stagedFrame(const Layout& layout, const uint8_t* frame, uint8_t* packed);
    static std::optional<uint64_t> knownSize(const FSEQFile& dest);

    ConversionSettings m_settings;
    FSEQFile& m_source;
};
