#include "sequence_file/FileFastPath.h"

#include "StoredFrames.h"
#include "sequence_file/FSEQFile.h"
#include "sequence_file/FrameDamage.h"

#include <utility>

namespace sequence_file::detail {

void FileFastPath::setDamageReport(FSEQFile& source, std::shared_ptr<FrameDamage> damage) {
    source.setDamageReport(std::move(damage));
}

std::shared_ptr<const StoredFrames> FileFastPath::storedFrames(const FSEQFile& source) {
    return source.storedFrames();
}

uint32_t FileFastPath::addStoredFrames(FSEQFile& dest, uint32_t first, uint32_t count,
                                       const std::shared_ptr<const StoredFrames>& frames) {
    return dest.addStoredFrames(first, count, frames);
}

} // namespace sequence_file::detail
