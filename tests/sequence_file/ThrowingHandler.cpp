/*
 * Throws the requested frame number as an int, which handlers for std::exception miss.
 */
#include "ThrowingHandler.h"

ThrowingHandler::ThrowingHandler(V2FSEQFile* file) : V2NoneCompressionHandler(file) {}

std::unique_ptr<FSEQFile::FrameData> ThrowingHandler::getFrame(uint32_t frame) {
    throw static_cast<int>(frame);
}

void ThrowingHandler::prepareRead(uint32_t) {}
