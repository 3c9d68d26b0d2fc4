#pragma once

#include "ConversionSettings.h"

#include <string>
#include <vector>

// Turns the -r values ("first-last" or "first+count", channels counted from 1)
// into the settings' range list and total, checked against the source.
class ChannelRangeParser {
  public:
    // sourceChannels is the channel space of the source; every range starts
    // inside it, and may reach past its end (those channels are zeros).
    // Logs the reason and returns false on the first bad value.
    static bool parse(const std::vector<std::string>& values, uint32_t sourceChannels,
                      ConversionSettings& settings);

  private:
    static bool parseOne(const std::string& value, uint32_t sourceChannels,
                         ConversionSettings& settings);
};
