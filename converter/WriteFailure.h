#pragma once

#include <string>

// The one line that ends a conversion whose destination could not be
// written, with the system's reason when it gave one: a full disk is named
// as such however the destination is compressed, as the free-space check
// of an uncompressed one names it.
class WriteFailure {
  public:
    // errorNumber: an errno value, or 0 when the reason is not known.
    static void report(const std::string& path, int errorNumber);
};
