#include "sequence_file/handlers/V2ZLIBCompressionHandler.h"

#include "sequence_file/LibraryLog.h"
#include "sequence_file/handlers/ZlibBlockCodec.h"
#include "sequence_file/handlers/ZlibBlockDecoder.h"

#include <algorithm>
#include <thread>

V2ZLIBCompressionHandler::V2ZLIBCompressionHandler(V2FSEQFile* file)
    : V2ZLIBCompressionHandler(file, std::thread::hardware_concurrency()) {}

V2ZLIBCompressionHandler::V2ZLIBCompressionHandler(V2FSEQFile* file, unsigned hardwareThreads,
                                                   uint64_t maxParallelBlock,
                                                   uint64_t maxBlockLength)
    : V2CompressedHandler(file, std::make_unique<ZlibBlockCodec>(),
                          std::make_unique<ZlibBlockDecoder>(), hardwareThreads, maxParallelBlock,
                          maxBlockLength) {}

V2ZLIBCompressionHandler::~V2ZLIBCompressionHandler() = default;

int V2ZLIBCompressionHandler::blockLevel(int configured) {
    return ZlibBlockCodec::levelFor(configured);
}

void V2ZLIBCompressionHandler::reportNotWithinBlock(uint32_t frame, uint32_t first,
                                                    uint32_t) const {
    LOG_ERROR("Frame %d is not within block %d (starts at frame %d).  Aborting frame load.",
              static_cast<int>(frame), static_cast<int>(m_curBlock), static_cast<int>(first));
}

uint64_t V2ZLIBCompressionHandler::inflateInPieces(z_stream* zs, const uint8_t* in, uint64_t inSize,
                                                   uint8_t* out, uint64_t outSize, uint64_t piece,
                                                   int* result) {
    piece = std::clamp<uint64_t>(piece, 1, UINT32_MAX);
    uint64_t inGiven = 0;
    uint64_t outGiven = 0;
    zs->avail_in = 0;
    zs->avail_out = 0;
    for (;;) {
        if (zs->avail_in == 0 && inGiven < inSize) {
            const uint64_t n = std::min(piece, inSize - inGiven);
            zs->next_in = const_cast<Bytef*>(in + inGiven);
            zs->avail_in = static_cast<uInt>(n);
            inGiven += n;
        }
        if (zs->avail_out == 0 && outGiven < outSize) {
            const uint64_t n = std::min(piece, outSize - outGiven);
            zs->next_out = out + outGiven;
            zs->avail_out = static_cast<uInt>(n);
            outGiven += n;
        }
        const int ret = inflate(zs, Z_SYNC_FLUSH);
        if (result) {
            *result = ret;
        }
        const bool moreInput = zs->avail_in == 0 && inGiven < inSize;
        const bool moreOutput = zs->avail_out == 0 && outGiven < outSize;
        if ((ret != Z_OK && ret != Z_BUF_ERROR) || (!moreInput && !moreOutput)) {
            break;
        }
    }
    return outGiven - zs->avail_out;
}
