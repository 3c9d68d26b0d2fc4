// A compressed writer that gathers whole blocks lends room for the next
// frame at the end of its block; an uncompressed one lends it in the buffer
// its stream writes from. A compressed one also takes frames left in an
// uncompressed source, which its workers read. However the caller mixes
// frames read into that room, frames left in the source and frames of its
// own, and rooms it asked for and never used, the file must come out byte
// for byte the same.
#include "FileBytes.h"
#include "FileInternals.h"
#include "HandlerTestSupport.h"
#include "TempDir.h"
#include "sequence_file/FileFastPath.h"
#include "sequence_file/StoredFrames.h"
#include "sequence_file/UsableCpus.h"
#include "sequence_file/V2FSEQFile.h"

#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

using sequence_file::detail::FileFastPath;
using sequence_file::detail::FileInternals;
using sequence_file::detail::StoredFrames;
using sequence_file::detail::UsableCpus;

namespace {

constexpr uint32_t kChannels = 2000;

enum class Feed {
    ownBuffer,          // every frame from the caller's buffer
    slots,              // every frame read into the room the writer lends
    alternating,        // even frames in the room, odd ones from the caller
    slotThenOwnBuffer,  // room asked for every frame, half of them from elsewhere
    unusedSlotAtTheEnd, // every frame in the room, then room nobody fills
    stored,             // every frame left in the source, in one call
    storedAndOwn,       // runs of frames left in the source between frames handed over
};

const char* feedName(Feed feed) {
    switch (feed) {
    case Feed::ownBuffer:
        return "ownBuffer";
    case Feed::slots:
        return "slots";
    case Feed::alternating:
        return "alternating";
    case Feed::slotThenOwnBuffer:
        return "slotThenOwnBuffer";
    case Feed::unusedSlotAtTheEnd:
        return "unusedSlotAtTheEnd";
    case Feed::stored:
        return "stored";
    case Feed::storedAndOwn:
        return "storedAndOwn";
    }
    return "?";
}

// Room for frame f, scribbled over, so that bytes of a dropped room that
// reached the file would show.
uint8_t* scribbledSlot(FSEQFile& file, uint32_t frame) {
    uint8_t* slot = file.frameSlot(frame);
    if (slot) {
        std::memset(slot, 0xEE, kChannels);
    }
    return slot;
}

bool addThroughSlot(FSEQFile& file, uint32_t frame, const std::vector<uint8_t>& content) {
    uint8_t* slot = scribbledSlot(file, frame);
    if (!slot) {
        return false;
    }
    std::memcpy(slot, content.data(), content.size());
    file.addFrame(frame, slot);
    return true;
}

// The frames as an uncompressed source holds them: written once per
// folder, in a file of its own.
std::shared_ptr<const StoredFrames> sourceFrames(const TempDir& dir, uint32_t frames) {
    const std::string path = dir.path("source.fseq");
    WriteSpec spec;
    spec.frames = frames;
    spec.channels = kChannels;
    spec.type = CompressionType::none;
    if (!writeFile(path, spec)) {
        ADD_FAILURE() << "cannot write " << path;
        return nullptr;
    }
    auto source = openFile(path);
    source->prepareRead({{0, kChannels}});
    return FileFastPath::storedFrames(*source);
}

// Feeds one frame; false when the writer lent no room, or did not take the
// frame from the source, where it had to.
bool feedFrame(FSEQFile& file, Feed feed, uint32_t frame,
               const std::shared_ptr<const StoredFrames>& source) {
    const auto content = fullFrame(frame, kChannels);
    const bool even = frame % 2 == 0;
    switch (feed) {
    case Feed::stored:
        return FileFastPath::addStoredFrames(file, frame, 1, source) == 1;
    case Feed::storedAndOwn:
        // Seven frames from the source, two handed over, one read into
        // the room: blocks begin and end in every one of them.
        if (frame % 10 < 7) {
            return FileFastPath::addStoredFrames(file, frame, 1, source) == 1;
        }
        if (frame % 10 == 9) {
            return addThroughSlot(file, frame, content);
        }
        break;
    case Feed::slots:
    case Feed::unusedSlotAtTheEnd:
        return addThroughSlot(file, frame, content);
    case Feed::alternating:
        if (even) {
            return addThroughSlot(file, frame, content);
        }
        break;
    case Feed::slotThenOwnBuffer:
        // Room for every frame: the odd ones are read into it, the even
        // ones (frame 0 too) come from elsewhere.
        if (!even) {
            return addThroughSlot(file, frame, content);
        }
        if (!scribbledSlot(file, frame)) {
            return false;
        }
        break;
    case Feed::ownBuffer:
        break;
    }
    file.addFrame(frame, content.data());
    return true;
}

// The written file; empty when writing failed.
std::vector<uint8_t> writeFed(const std::string& path, const WriteSpec& spec, Feed feed,
                              const std::shared_ptr<const StoredFrames>& source) {
    auto file = createFile(path, spec);
    if (!file || !file->writeHeader()) {
        ADD_FAILURE() << "cannot begin " << path;
        return {};
    }
    if (feed == Feed::stored) {
        // All at once, as the converter hands them over.
        EXPECT_EQ(FileFastPath::addStoredFrames(*file, 0, spec.frames, source), spec.frames);
    }
    for (uint32_t f = feed == Feed::stored ? spec.frames : 0; f < spec.frames; ++f) {
        if (!feedFrame(*file, feed, f, source)) {
            ADD_FAILURE() << "frame " << f << " was not taken as fed";
            return {};
        }
    }
    if (feed == Feed::unusedSlotAtTheEnd && !scribbledSlot(*file, spec.frames)) {
        ADD_FAILURE() << "no room lent after the last frame";
    }
    file->finalize();
    if (!file->close()) {
        ADD_FAILURE() << "writing " << path << " failed";
        return {};
    }
    return readBytes(path);
}

// Writes the file once for every way of feeding its frames; each must give
// the bytes of the first (or of reference, when it already holds some) and
// read back as written.
void expectSameHoweverFed(const TempDir& dir, const WriteSpec& spec,
                          std::vector<uint8_t>& reference,
                          const std::shared_ptr<const StoredFrames>& source = nullptr) {
    std::vector<Feed> feeds = {Feed::ownBuffer, Feed::slots, Feed::alternating,
                               Feed::slotThenOwnBuffer, Feed::unusedSlotAtTheEnd};
    if (source) {
        feeds.push_back(Feed::stored);
        feeds.push_back(Feed::storedAndOwn);
    }
    for (Feed feed : feeds) {
        SCOPED_TRACE(feedName(feed));
        const std::string path = dir.path(std::string(feedName(feed)) + ".fseq");
        const auto bytes = writeFed(path, spec, feed, source);
        ASSERT_FALSE(bytes.empty());
        if (reference.empty()) {
            reference = bytes;
        } else {
            EXPECT_EQ(bytes, reference);
        }
        auto file = openFile(path, 1);
        ASSERT_TRUE(file);
        ASSERT_EQ(file->m_seqNumPeriods, spec.frames);
        for (uint32_t f = 0; f < spec.frames; ++f) {
            ASSERT_EQ(frameBytes(*file, f), fullFrame(f, kChannels)) << "frame " << f;
        }
    }
}

uint32_t framesPerBlock(const WriteSpec& spec) {
    auto file = createFile("-memory-", spec);
    file->writeHeader();
    return handlerStatistics(*file).framesPerBlock;
}

bool writesInPieces(const WriteSpec& spec) {
    auto file = createFile("-memory-", spec);
    file->writeHeader();
    file->addFrame(0, fullFrame(0, spec.channels).data());
    return handlerStatistics(*file).pieced;
}

struct SlotCase {
    const char* name;
    CompressionType type;
    int level;
    uint32_t frames;
    // The last frame closes a block, so that room asked for after it begins
    // a new one; else the last block is still open at finalize.
    bool lastBlockClosed;
    // Blocks above this are compressed in pieces of pieceBytes (0: the
    // handler's own limits, which these blocks are far below).
    uint64_t minPiecedBlock = 0;
    uint64_t pieceBytes = 0;
};

void PrintTo(const SlotCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameSlot : public ::testing::TestWithParam<SlotCase> {};

TEST_P(FrameSlot, FilesAreTheSameHoweverFramesAreFed) {
    const SlotCase& c = GetParam();
    TempDir dir;
    WriteSpec spec;
    spec.frames = c.frames;
    spec.channels = kChannels;
    spec.type = c.type;
    spec.level = c.level;
    spec.minPiecedBlock = c.minPiecedBlock;
    spec.pieceBytes = c.pieceBytes;
    ASSERT_EQ((c.frames - 10) % framesPerBlock(spec) == 0, c.lastBlockClosed);
    ASSERT_EQ(writesInPieces(spec), c.minPiecedBlock != 0);
    const auto source = sourceFrames(dir, c.frames);
    ASSERT_TRUE(source);
    std::vector<uint8_t> reference;
    for (unsigned threads : {3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        spec.threads = threads;
        expectSameHoweverFed(dir, spec, reference, source);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Compressions, FrameSlot,
    ::testing::Values(SlotCase{"zstd", CompressionType::zstd, 5, 300, false},
                      SlotCase{"zstdLastBlockClosed", CompressionType::zstd, 5, 362, true},
                      SlotCase{"zlib", CompressionType::zlib, 5, 300, false},
                      SlotCase{"zlibLastBlockClosed", CompressionType::zlib, 5, 362, true},
                      // Pieces of 5000 bytes: two whole frames read from the
                      // source, or cuts within frames handed over.
                      SlotCase{"zstdInPieces", CompressionType::zstd, 5, 300, false, 1, 5000},
                      SlotCase{"zstdInPiecesLastBlockClosed", CompressionType::zstd, 5, 362, true,
                               1, 5000},
                      // Stored deflate blocks fall where the input arrives.
                      SlotCase{"zlibStored", CompressionType::zlib, 0, 300, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Frames of 2000 bytes do not divide the stream's buffers: rooms that reach
// past a buffer's end are moved on into the next, at every buffer.
TEST(UncompressedFrameSlot, FilesAreTheSameHoweverFramesAreFed) {
    if (UsableCpus::count() < 2) {
        GTEST_SKIP() << "one usable processor: the stream writes on the caller's thread, "
                        "with no buffer of its own to lend";
    }
    TempDir dir;
    WriteSpec spec;
    spec.frames = 3000;
    spec.channels = kChannels;
    spec.type = CompressionType::none;
    std::vector<uint8_t> reference;
    expectSameHoweverFed(dir, spec, reference);
}

struct NoSlotCase {
    const char* name;
    int version;
    CompressionType type;
    unsigned threads;
    ChannelRangeList sparse;
    // Blocks above it are streamed; 0 keeps the handler's limit.
    uint64_t maxParallelBlock = 0;
};

// Writers that do not gather whole frames into blocks lend no room and
// take no frames left in a source, and asking changes nothing of what they
// write.
TEST(NoFrameSlot, WhereFramesAreNotGatheredWhole) {
    const ChannelRangeList sparse = {{600, 50}, {0, 100}, {1999, 1}};
    const NoSlotCase cases[] = {
        {"zstdSparse", 2, CompressionType::zstd, 4, sparse},
        {"zlibSparse", 2, CompressionType::zlib, 4, sparse},
        {"zstdStreaming", 2, CompressionType::zstd, 4, {}, 1},
        {"zlibStreaming", 2, CompressionType::zlib, 4, {}, 1},
        {"uncompressedSparse", 2, CompressionType::none, 4, sparse},
        {"version1", 1, CompressionType::none, 0, {}},
    };
    TempDir dir;
    const auto source = sourceFrames(dir, 100);
    for (const NoSlotCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSpec spec;
        spec.frames = 100;
        spec.channels = kChannels;
        spec.type = c.type;
        spec.threads = c.threads;
        spec.sparse = c.sparse;
        spec.maxParallelBlock = c.maxParallelBlock;
        std::vector<std::vector<uint8_t>> written;
        for (bool ask : {false, true}) {
            const std::string path = dir.path(ask ? "asked.fseq" : "plain.fseq");
            auto file = c.version == 1 ? FSEQFile::createFSEQFile(path, 1, CompressionType::none)
                                       : createFile(path, spec);
            ASSERT_TRUE(file);
            file->m_seqChannelCount = spec.channels;
            file->m_seqNumPeriods = spec.frames;
            ASSERT_TRUE(file->writeHeader());
            for (uint32_t f = 0; f < spec.frames; ++f) {
                if (ask) {
                    ASSERT_EQ(file->frameSlot(f), nullptr) << "frame " << f;
                    ASSERT_EQ(FileFastPath::addStoredFrames(*file, f, 1, source), 0u)
                        << "frame " << f;
                }
                file->addFrame(f, fullFrame(f, kChannels).data());
            }
            file->finalize();
            ASSERT_TRUE(file->close());
            written.push_back(readBytes(path));
        }
        EXPECT_EQ(written[0], written[1]);
    }
}

} // namespace
