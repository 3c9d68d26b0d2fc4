#include "sequence_file/handlers/V2ZLIBCompressionHandler.h"

#include "sequence_file/LibraryLog.h"
#include "sequence_file/UncompressedFrameData.h"
#include "sequence_file/V2FSEQFile.h"
#include "sequence_file/handlers/ZlibBlockCodec.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

// Deflate cannot do better than about 1032:1, so a block's compressed bytes
// bound what it can decode to, whatever a damaged header claims.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kDeflateSlack = 1024;

} // namespace

V2ZLIBCompressionHandler::V2ZLIBCompressionHandler(V2FSEQFile* file)
    : V2ZLIBCompressionHandler(file, std::thread::hardware_concurrency()) {}

V2ZLIBCompressionHandler::V2ZLIBCompressionHandler(V2FSEQFile* file, unsigned hardwareThreads,
                                                   uint64_t maxParallelBlock,
                                                   uint64_t maxBlockLength)
    : V2CompressedHandler(file, std::make_unique<ZlibBlockCodec>(), hardwareThreads,
                          maxParallelBlock, maxBlockLength) {}

V2ZLIBCompressionHandler::~V2ZLIBCompressionHandler() = default;

int V2ZLIBCompressionHandler::blockLevel(int configured) {
    return ZlibBlockCodec::levelFor(configured);
}

std::unique_ptr<FSEQFile::FrameData> V2ZLIBCompressionHandler::getFrame(uint32_t frame) {
    if (!loadedBlockServes(frame)) {
        loadBlock(frame);
    }
    auto data = newFrameData(frame);
    if (!data->m_data) {
        return data;
    }
    const uint32_t channels = m_file->m_seqChannelCount;
    const auto& offsets = m_file->m_frameOffsets;
    const uint32_t first = m_curBlock < offsets.size() ? offsets[m_curBlock].first : 0;
    const uint64_t need = frame < first ? 0 : static_cast<uint64_t>(frame - first + 1) * channels;
    if (m_bufferSize == 0 || frame < first || m_bufferSize < need) {
        LOG_ERROR("Frame %d is not within block %d (starts at frame %d).  Aborting frame load.",
                  static_cast<int>(frame), static_cast<int>(m_curBlock), static_cast<int>(first));
        return data;
    }
    const uint64_t start = static_cast<uint64_t>(frame - first) * channels;
    if (windowed()) {
        if (start < m_heldFrom) {
            loadBlock(frame); // the window has moved past this frame
        }
        inflateThrough(std::min(start + channels, m_bufferCapacity));
        if (start >= m_heldFrom + m_heldBytes) {
            return data; // beyond the end of the data: zeros
        }
    }
    copyFrameFromBlock(m_buffer.data(), std::min(m_heldBytes, m_bufferCapacity - m_heldFrom),
                       start - m_heldFrom, *data);
    return data;
}

void V2ZLIBCompressionHandler::loadBlock(uint32_t frame) {
    const uint32_t block = findBlock(frame);
    if (block != m_curBlock) {
        m_damageReported = false;
    }
    m_curBlock = block;
    const BlockExtent extent = blockExtent(block);
    ++m_statistics.blocksRead;
    FileStream& stream = m_file->m_fileStream;
    stream.seek(extent.offset);
    size_t inputSize = 0;
    if (extent.length > 0 && m_compressedData.reserve(extent.length)) {
        inputSize = stream.read(m_compressedData.data(), extent.length);
        if (inputSize < extent.length) {
            LOG_ERROR("Failed to read channel data for frame %d!   Needed to read %llu but read "
                      "%llu",
                      static_cast<int>(frame), static_cast<unsigned long long>(extent.length),
                      static_cast<unsigned long long>(inputSize));
        }
    }
    // The buffer of the previous block is reused; what inflate does not
    // produce is zeroed below.
    const uint64_t decodedSize =
        static_cast<uint64_t>(extent.frameCount) * m_file->m_seqChannelCount;
    const uint64_t capacity =
        std::min(decodedSize, static_cast<uint64_t>(inputSize) * kMaxDeflateRatio + kDeflateSlack);
    const uint64_t held = heldBytesFor(capacity);
    m_bufferSize = 0;
    m_bufferCapacity = 0;
    m_heldFrom = 0;
    m_heldBytes = 0;
    if (decodedSize > 0 && m_buffer.reserve(held)) {
        m_bufferSize = decodedSize;
        m_bufferCapacity = capacity;
        m_heldBytes = held;
    }
    if (m_bufferSize == 0) {
        return;
    }
    if (!m_inflater) {
        m_inflater = std::make_unique<ZlibStream>();
    }
    const int started = m_inflater->beginInflate();
    if (windowed()) {
        m_inputSize = inputSize;
        m_inputGiven = 0;
        m_heldFilled = 0;
        m_inflateDone = started != Z_OK;
        m_inflater->get()->avail_in = 0;
        if (m_inflateDone) {
            // Nothing will be inflated: the previous block must not show through.
            std::memset(m_buffer.data(), 0, m_heldBytes);
        }
        return;
    }
    // Damaged data stops the inflate; what it did not produce reads as zeros.
    int result = started;
    const uint64_t produced =
        started == Z_OK ? inflateInPieces(m_inflater->get(), m_compressedData.data(), inputSize,
                                          m_buffer.data(), m_bufferCapacity, UINT32_MAX, &result)
                        : 0;
    m_statistics.bytesDecoded += produced;
    reportInflate(result, produced);
    std::memset(m_buffer.data() + produced, 0, m_bufferCapacity - produced);
    m_inflater->end();
}

void V2ZLIBCompressionHandler::inflateThrough(uint64_t need) {
    z_stream* zs = m_inflater->get();
    while (!m_inflateDone && m_heldFrom + m_heldFilled < need) {
        if (m_heldFilled == m_heldBytes) {
            m_heldFrom += m_heldBytes;
            m_heldFilled = 0;
        }
        if (zs->avail_in == 0 && m_inputGiven < m_inputSize) {
            const uint64_t n = std::min<uint64_t>(m_inputSize - m_inputGiven, UINT32_MAX);
            zs->next_in = m_compressedData.data() + m_inputGiven;
            zs->avail_in = static_cast<uInt>(n);
            m_inputGiven += n;
        }
        // A window holds 64 MiB or one frame, which is below 4 GiB: one call
        // can fill the rest of it.
        const uint64_t room = m_heldBytes - m_heldFilled;
        zs->next_out = m_buffer.data() + m_heldFilled;
        zs->avail_out = static_cast<uInt>(room);
        const int ret = inflate(zs, Z_SYNC_FLUSH);
        m_heldFilled += room - zs->avail_out;
        m_statistics.bytesDecoded += room - zs->avail_out;
        const bool inputLeft = zs->avail_in > 0 || m_inputGiven < m_inputSize;
        if ((ret != Z_OK && ret != Z_BUF_ERROR) || (zs->avail_out > 0 && !inputLeft)) {
            // The end of the stream, damage, or the block's bytes ran out:
            // the rest of the block reads as zeros.
            m_inflateDone = true;
            reportInflate(ret, m_heldFrom + m_heldFilled);
            std::memset(m_buffer.data() + m_heldFilled, 0, m_heldBytes - m_heldFilled);
        }
    }
    if (!m_inflateDone && m_heldFrom + m_heldFilled >= m_bufferCapacity) {
        // Every byte is out; the check behind them is read without room
        // for more, so that damage to it is reported as in a whole block.
        zs->avail_out = 0;
        m_inflateDone = true;
        reportInflate(inflate(zs, Z_SYNC_FLUSH), m_bufferCapacity);
    }
}

void V2ZLIBCompressionHandler::reportInflate(int result, uint64_t position) {
    // The end of the stream, or data that ran out (reported as a short
    // read), is no damage.
    if (result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR || m_damageReported) {
        return;
    }
    m_damageReported = true;
    const char* cause = m_inflater->get()->msg;
    reportDamage(position, cause ? cause : zError(result));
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
