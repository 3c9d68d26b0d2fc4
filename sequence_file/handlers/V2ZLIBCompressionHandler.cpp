// PLACEHOLDER: replaced by the block-compression work.
#include "sequence_file/handlers/V2ZLIBCompressionHandler.h"

#include "sequence_file/UncompressedFrameData.h"

V2ZLIBCompressionHandler::V2ZLIBCompressionHandler(V2FSEQFile* file) : V2CompressedHandler(file) {}
V2ZLIBCompressionHandler::~V2ZLIBCompressionHandler() = default;
std::unique_ptr<FSEQFile::FrameData> V2ZLIBCompressionHandler::getFrame(uint32_t frame) {
    return newFrameData(frame);
}
void V2ZLIBCompressionHandler::addFrame(uint32_t, const uint8_t*) {}
void V2ZLIBCompressionHandler::finalize() { V2CompressedHandler::finalize(); }
