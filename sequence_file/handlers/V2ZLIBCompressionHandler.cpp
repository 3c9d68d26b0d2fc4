#include "handlers/V2ZLIBCompressionHandler.h"

#include "LibraryLog.h"
#include "handlers/ZlibBlockCodec.h"
#include "handlers/ZlibBlockDecoder.h"

using sequence_file::detail::BlockReader;
using sequence_file::detail::HandlerOptions;
using sequence_file::detail::ZlibBlockCodec;
using sequence_file::detail::ZlibBlockDecoder;

V2ZLIBCompressionHandler::V2ZLIBCompressionHandler(V2FSEQFile* file, const HandlerOptions& options)
    : V2CompressedHandler(file, std::make_unique<ZlibBlockCodec>(),
                          std::make_unique<ZlibBlockDecoder>(), options,
                          BlockReader::ReadAhead::withDamageReport) {}

V2ZLIBCompressionHandler::~V2ZLIBCompressionHandler() = default;

void V2ZLIBCompressionHandler::reportNotWithinBlock(uint32_t frame, uint32_t first,
                                                    uint32_t) const {
    // m_curBlock names the block that was searched, so this has to be called before another block
    // becomes current.
    LOG_ERROR("Frame %d is not within block %d (starts at frame %d).  Aborting frame load.",
              static_cast<int>(frame), static_cast<int>(m_curBlock), static_cast<int>(first));
}
