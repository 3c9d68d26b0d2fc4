#include "FileInternals.h"

#include "sequence_file/V1FSEQFile.h"
#include "sequence_file/V2FSEQFile.h"
#include "sequence_file/handlers/V2Handler.h"

namespace sequence_file::detail {

FileInternals::BlockIndex& FileInternals::blockIndex(FSEQFile& file) {
    return dynamic_cast<V2FSEQFile&>(file).m_frameOffsets;
}

bool FileInternals::allowsExtendedBlocks(FSEQFile& file) {
    return dynamic_cast<V2FSEQFile&>(file).m_allowExtendedBlocks;
}

V2Handler& FileInternals::handler(FSEQFile& file) {
    return *dynamic_cast<V2FSEQFile&>(file).m_handler;
}

void FileInternals::useHandlerOptions(FSEQFile& file, const HandlerOptions& options) {
    dynamic_cast<V2FSEQFile&>(file).useHandlerOptions(options);
}

uint32_t& FileInternals::frameDataSize(FSEQFile& file) {
    if (auto* v1 = dynamic_cast<V1FSEQFile*>(&file)) {
        return v1->m_frameDataSize;
    }
    return dynamic_cast<V2FSEQFile&>(file).m_frameDataSize;
}

} // namespace sequence_file::detail
