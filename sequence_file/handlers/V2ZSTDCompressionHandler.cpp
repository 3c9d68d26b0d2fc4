// PLACEHOLDER: replaced by the block-compression work.
#include "sequence_file/handlers/V2ZSTDCompressionHandler.h"

#include "sequence_file/UncompressedFrameData.h"

V2ZSTDCompressionHandler::V2ZSTDCompressionHandler(V2FSEQFile* file) : V2CompressedHandler(file) {}
V2ZSTDCompressionHandler::~V2ZSTDCompressionHandler() = default;
std::unique_ptr<FSEQFile::FrameData> V2ZSTDCompressionHandler::getFrame(uint32_t frame) {
    return newFrameData(frame);
}
void V2ZSTDCompressionHandler::addFrame(uint32_t, const uint8_t*) {}
void V2ZSTDCompressionHandler::finalize() { V2CompressedHandler::finalize(); }
