#include "handlers/V2CompressedHandler.h"

#include <utility>

using sequence_file::detail::BlockCodec;
using sequence_file::detail::BlockCounters;
using sequence_file::detail::BlockDecoder;
using sequence_file::detail::BlockReader;
using sequence_file::detail::HandlerOptions;
using sequence_file::detail::StoredFrames;

V2CompressedHandler::V2CompressedHandler(V2FSEQFile* file, std::unique_ptr<BlockCodec> codec,
                                         std::unique_ptr<BlockDecoder> decoder,
                                         const HandlerOptions& options,
                                         BlockReader::ReadAhead readAhead)
    : V2Handler(file, options),
      m_writer(m_file, std::move(codec), options,
               BlockCounters{m_framesPerBlock, m_framesInBlock, m_curBlock, m_maxBlocks}),
      m_reader(
          m_file, std::move(decoder), options, m_curBlock,
          [this](uint32_t frame, uint32_t first, uint32_t frames) {
              reportNotWithinBlock(frame, first, frames);
          },
          readAhead) {
    if (m_file && !m_file.blockIndex().empty()) {
        m_maxBlocks = static_cast<uint32_t>(m_file.blockIndex().size() - 1);
    }
}

V2CompressedHandler::~V2CompressedHandler() = default;

uint32_t V2CompressedHandler::computeMaxBlocks(int maxBlocks) {
    return m_writer.computeMaxBlocks(maxBlocks);
}

bool V2CompressedHandler::blockComplete(uint32_t framesBefore, bool firstBlock,
                                        uint32_t blocksBegun) const {
    return m_writer.blockComplete(framesBefore, firstBlock, blocksBegun);
}

void V2CompressedHandler::lastStreamBlockFinished(uint32_t) {}

void V2CompressedHandler::addFrame(uint32_t frame, const uint8_t* data) {
    m_writer.addFrame(frame, data);
}

uint8_t* V2CompressedHandler::frameSlot(uint32_t frame) {
    return m_writer.frameSlot(frame);
}

uint32_t V2CompressedHandler::addStoredFrames(uint32_t first, uint32_t count,
                                              const std::shared_ptr<const StoredFrames>& frames) {
    return m_writer.addStoredFrames(first, count, frames);
}

void V2CompressedHandler::finalize() {
    if (const uint32_t frames = m_writer.finishBlocks()) {
        lastStreamBlockFinished(frames);
    }
    m_writer.writeBlockTable();
    V2Handler::finalize();
}

bool V2CompressedHandler::loadedBlockServes(uint32_t frame) const {
    return m_reader.loadedBlockServes(frame);
}

uint32_t V2CompressedHandler::findBlock(uint32_t frame, uint32_t start) const {
    return m_reader.findBlock(frame, start);
}

V2CompressedHandler::BlockExtent V2CompressedHandler::blockExtent(uint32_t block) const {
    return m_reader.blockExtent(block);
}

std::unique_ptr<FSEQFile::FrameData> V2CompressedHandler::getFrame(uint32_t frame) {
    if (m_reader.readsAhead()) {
        return m_reader.readAhead(frame);
    }
    return m_reader.readSequential(frame);
}

std::unique_ptr<FSEQFile::FrameData> V2CompressedHandler::readSequential(uint32_t frame) {
    return m_reader.readSequential(frame);
}

bool V2CompressedHandler::readsAhead() {
    return m_reader.readsAhead();
}

std::unique_ptr<FSEQFile::FrameData> V2CompressedHandler::readAhead(uint32_t frame) {
    return m_reader.readAhead(frame);
}

int V2CompressedHandler::bulkWorkerCount(unsigned hardwareThreads, uint64_t bytesPerSlot) {
    return BlockReader::bulkWorkerCount(hardwareThreads, bytesPerSlot);
}

V2CompressedHandler::Statistics V2CompressedHandler::statistics() const {
    Statistics statistics;
    statistics.framesPerBlock = m_framesPerBlock;
    statistics.streamed = m_writer.streamed();
    statistics.blocksInFlight = m_writer.blocksInFlight();
    statistics.bytesInFlight = m_writer.bytesInFlight();
    statistics.parallelBlocks = m_writer.parallelBlocks();
    statistics.blocksInFlightLimit = m_writer.blocksInFlightLimit();
    statistics.pieced = m_writer.pieced();
    statistics.piecedBytesPeak = m_writer.piecedBytesPeak();
    statistics.blocksRead = m_reader.blocksRead();
    statistics.bytesDecoded = m_reader.bytesDecoded();
    statistics.heldBytes = m_reader.heldBytes();
    statistics.readAheadThreads = m_reader.readAheadThreads();
    statistics.readAheadSlots = m_reader.readAheadSlots();
    return statistics;
}
