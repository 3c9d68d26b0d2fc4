#pragma once

#include "sequence_file/ChannelRange.h"
#include "sequence_file/CompressionType.h"
#include "sequence_file/FSEQFile.h"
#include "sequence_file/handlers/V2CompressedHandler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class V2FSEQFile;
class V2ZSTDCompressionHandler;
class V2ZLIBCompressionHandler;
namespace sequence_file::detail {
class StoredFrames;
}

// Test content: mostly smooth, partly busy, with idle (all-zero) frames,
// so blocks compress to something but never to nothing.
uint8_t channelValue(uint32_t frame, uint32_t channel);
std::vector<uint8_t> fullFrame(uint32_t frame, uint32_t channels);
// The stored bytes of a frame: the whole frame, or the sparse ranges in order.
std::vector<uint8_t> storedFrame(uint32_t frame, uint32_t channels, const ChannelRangeList& ranges);
// Frames that do not compress: each block's output is as large as the block.
std::vector<std::vector<uint8_t>> noiseFrames(uint32_t frames, uint32_t channels);

struct WriteSpec {
    uint32_t frames = 100;
    uint32_t channels = 512;
    CompressionType type = CompressionType::zstd;
    int level = -99;
    // Hardware threads the compressed handler is told of; 0 keeps the machine's.
    unsigned threads = 0;
    ChannelRangeList sparse;
    uint8_t minor = 0;
    // Limit for the block sizing; 0 lets the header writer choose.
    int blockLimit = 0;
    // Largest block the compressed handler writes on the worker pool; 0
    // keeps the handler's own limit.
    uint64_t maxParallelBlock = 0;
    // Longest compressed block the handler may describe; 0 keeps the table's
    // own limit. A small one makes blocks fail as an overlong one would.
    uint64_t maxBlockLength = 0;
    // Blocks compressed in pieces: those above minPiecedBlock, fed
    // pieceBytes at a time, within maxBytesInFlight; 0 keeps the handler's.
    uint64_t minPiecedBlock = 0;
    uint64_t pieceBytes = 0;
    uint64_t maxBytesInFlight = 0;
};

// A created version-2 file whose compressed handler (if any) knows spec.threads.
std::unique_ptr<FSEQFile> createFile(const std::string& path, const WriteSpec& spec);
// Writes the whole file (identifier fixed, so equal input gives equal bytes);
// false when anything failed.
bool writeFile(const std::string& path, const WriteSpec& spec);
// The frames, written to an uncompressed file at path, as a writer's workers
// read them; null where threads cannot share its reads (Windows).
std::shared_ptr<const sequence_file::detail::StoredFrames>
uncompressedSource(const std::string& path, const std::vector<std::vector<uint8_t>>& frames);
// Opens a file whose compressed handler plans for threads processors and
// holds at most window bytes of a decoded block (0: the library's own).
std::unique_ptr<FSEQFile> openFile(const std::string& path, unsigned threads = 0,
                                   uint64_t window = 0);
V2FSEQFile& asV2(FSEQFile& file);
V2ZSTDCompressionHandler& zstdHandler(FSEQFile& file);
V2ZLIBCompressionHandler& zlibHandler(FSEQFile& file);
// What the compressed handler of a file reports of its work.
V2CompressedHandler::Statistics handlerStatistics(FSEQFile& file);

// One block of a written file, as the block table describes it.
struct StoredBlock {
    uint32_t firstFrame;
    uint64_t offset;
    uint32_t length;
};
std::vector<StoredBlock> blockTable(const std::vector<uint8_t>& file);
// The frame data of a frame as getFrame returned it (empty when null).
std::vector<uint8_t> frameBytes(FSEQFile& file, uint32_t frame);
