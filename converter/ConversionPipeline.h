#pragma once

#include "converter/ConversionSettings.h"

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

    ConversionSettings m_settings;
    FSEQFile& m_source;
};
