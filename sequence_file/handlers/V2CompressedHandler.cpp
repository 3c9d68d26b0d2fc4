// PLACEHOLDER: replaced by the block-compression work.
#include "sequence_file/handlers/V2CompressedHandler.h"

#include "sequence_file/V2FSEQFile.h"

V2CompressedHandler::V2CompressedHandler(V2FSEQFile* file) : V2Handler(file) {
    if (!file->m_frameOffsets.empty()) {
        m_maxBlocks = static_cast<uint32_t>(file->m_frameOffsets.size() - 1);
    }
}
V2CompressedHandler::~V2CompressedHandler() = default;
uint32_t V2CompressedHandler::computeMaxBlocks(int) { return m_maxBlocks; }
void V2CompressedHandler::finalize() { V2Handler::finalize(); }
