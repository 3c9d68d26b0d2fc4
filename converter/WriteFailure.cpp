#include "WriteFailure.h"

#include <cerrno>
#include <cstring>
#include <spdlog/spdlog.h>

void WriteFailure::report(const std::string& path, int errorNumber) {
    if (errorNumber == ENOSPC
#ifdef EDQUOT
        || errorNumber == EDQUOT
#endif
    ) {
        spdlog::critical("Not enough free space for output file {}: {}", path,
                         std::strerror(errorNumber));
    } else if (errorNumber != 0) {
        spdlog::critical("Error writing output file: {}: {}", path, std::strerror(errorNumber));
    } else {
        spdlog::critical("Error writing output file: {}", path);
    }
}
