#include "handlers/V2ZSTDCompressionHandler.h"

#include "LibraryLog.h"
#include "handlers/ZstdBlockCodec.h"
#include "handlers/ZstdBlockDecoder.h"
#include "sequence_file/FrameDamage.h"
#include "sequence_file/UncompressedFrameData.h"

#include <fmt/format.h>

using sequence_file::detail::BlockReader;
using sequence_file::detail::FrameDamage;
using sequence_file::detail::HandlerOptions;
using sequence_file::detail::ZstdBlockCodec;
using sequence_file::detail::ZstdBlockDecoder;

V2ZSTDCompressionHandler::V2ZSTDCompressionHandler(V2FSEQFile* file, const HandlerOptions& options)
    : V2CompressedHandler(file, std::make_unique<ZstdBlockCodec>(options.plannedThreads()),
                          std::make_unique<ZstdBlockDecoder>(), options,
                          BlockReader::ReadAhead::always) {
    LOG_DEBUG("  Prepared to read/write a ZSTD compress fseq file.");
}

V2ZSTDCompressionHandler::~V2ZSTDCompressionHandler() = default;

void V2ZSTDCompressionHandler::lastStreamBlockFinished(uint32_t frames) {
    LOG_DEBUG("  Finalized last block of data.  Frames in block: %d.", static_cast<int>(frames));
}

// ---- Reading ----

std::unique_ptr<FSEQFile::FrameData> V2ZSTDCompressionHandler::getFrame(uint32_t frame) {
    if (!m_file) {
        LOG_DEBUG(" getFrame m_file unexpectantly null.");
        return nullptr;
    }
    if (readsAhead()) {
        return readAhead(frame);
    }
    if (!loadedBlockServes(frame) && m_file.blockIndex().size() <= 1) {
        if (FrameDamage* damage = m_file.damageReport()) {
            damage->add(frame, 1, "the file holds no blocks");
        } else {
            LOG_DEBUG(" getFrame m_frameOffsets size <= 1.");
        }
        return newFrameData(frame);
    }
    return readSequential(frame);
}

void V2ZSTDCompressionHandler::reportNotWithinBlock(uint32_t frame, uint32_t first,
                                                    uint32_t frames) const {
    // The last number is one past the block's end: 10 frames from 100 print as 100 to 110.
    LOG_ERROR("Frame %d is not within block %d (frames %d to %d).  Aborting frame load.",
              static_cast<int>(frame), static_cast<int>(m_curBlock), static_cast<int>(first),
              static_cast<int>(first + frames));
}
