// readFrameInto lays a frame straight into the caller's buffer when it can
// and copies it there otherwise: either way the buffer, the result and the
// log must be what getFrame followed by readFrame give, for every kind of
// source, whole or damaged, and every choice of read ranges.
#include "ByteBuilder.h"
#include "FileBytes.h"
#include "HandlerTestSupport.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "sequence_file/FileFastPath.h"
#include "sequence_file/FileStream.h"
#include "sequence_file/StoredFrames.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using sequence_file::detail::FileFastPath;
using sequence_file::detail::FileStream;
using sequence_file::detail::StoredFrames;

namespace {

constexpr uint32_t kChannels = 1000;
constexpr uint32_t kFrames = 60;
// Bytes of the buffer behind the largest maxChannels, which no read may touch.
constexpr uint32_t kGuard = 64;
const ChannelRangeList kSparse = {{600, 50}, {0, 100}, {999, 1}};

// A file on disk, made in dir; the path it was written to.
using SourceMaker = std::function<std::string(const TempDir&)>;

enum class Damage {
    none,
    reported,
    // Opening fits the block table to the file: what is missing reads as
    // zeros, whether or not a line says so.
    unreported,
};

struct Source {
    const char* name;
    SourceMaker make;
    Damage damage;
};

std::string writeV1(const TempDir& dir) {
    const std::string path = dir.path("v1.fseq");
    auto file = FSEQFile::createFSEQFile(path, 1, CompressionType::none);
    EXPECT_NE(file, nullptr);
    file->m_seqChannelCount = kChannels;
    file->m_seqNumPeriods = kFrames;
    EXPECT_TRUE(file->writeHeader());
    for (uint32_t f = 0; f < kFrames; ++f) {
        file->addFrame(f, fullFrame(f, kChannels).data());
    }
    file->finalize();
    EXPECT_TRUE(file->close());
    return path;
}

SourceMaker v2(CompressionType type, ChannelRangeList sparse = {}) {
    return [type, sparse](const TempDir& dir) {
        const std::string path = dir.path("v2.fseq");
        WriteSpec spec;
        spec.frames = kFrames;
        spec.channels = kChannels;
        spec.type = type;
        spec.threads = 4;
        spec.sparse = sparse;
        EXPECT_TRUE(writeFile(path, spec));
        return path;
    };
}

// The source with its last bytes cut off, inside the last frame.
SourceMaker cut(SourceMaker make, size_t bytes) {
    return [make, bytes](const TempDir& dir) {
        const std::string path = make(dir);
        auto data = readBytes(path);
        data.resize(data.size() - bytes);
        writeBytes(path, data);
        return path;
    };
}

// The compressed source with its last block overwritten from byte from on
// (from 0: half of it).
SourceMaker spoilLastBlock(SourceMaker make, uint32_t from = 0) {
    return [make, from](const TempDir& dir) {
        const std::string path = make(dir);
        auto data = readBytes(path);
        const StoredBlock last = blockTable(data).back();
        const uint32_t start = from ? from : last.length / 2;
        std::memset(&data[last.offset + start], 0xFF, last.length - start);
        writeBytes(path, data);
        return path;
    };
}

// The source with a frame count in its header larger than it holds.
SourceMaker claimMoreFrames(SourceMaker make, uint32_t more) {
    return [make, more](const TempDir& dir) {
        const std::string path = make(dir);
        auto data = readBytes(path);
        writeBytes(path, ByteBuilder().bytes(data).patchU32(14, kFrames + more).data());
        return path;
    };
}

struct ReadChoice {
    const char* name;
    ChannelRangeList ranges;
    uint32_t maxChannels;
};

// What the caller's buffer holds before the read: no byte of it is zero.
std::vector<uint8_t> filledBuffer(uint32_t maxChannels) {
    std::vector<uint8_t> buffer(maxChannels + kGuard);
    for (size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<uint8_t>(i * 37 + 11) | 1;
    }
    return buffer;
}

enum class Way {
    getFrameThenReadFrame,
    readFrameInto,
    readFrameIntoClearing,
    // readFrameInto for even frames, getFrame for odd ones: a frame got
    // after readFrameInto must have a buffer of its own, not the one an
    // earlier readFrameInto was given.
    mixed,
};

const char* wayName(Way way) {
    switch (way) {
    case Way::getFrameThenReadFrame:
        return "getFrame";
    case Way::readFrameInto:
        return "readFrameInto";
    case Way::readFrameIntoClearing:
        return "readFrameInto clearing";
    case Way::mixed:
        return "mixed";
    }
    return "?";
}

// Every frame the header names, and one past the end, read one way: the buffers and results
// in frame order and the log of the whole run. Read through getFrame, each
// frame is also put into a buffer cleared up to maxChannels, which is what
// readFrameInto must leave when it clears (a frame that could not be had
// leaves the buffer alone).
struct Reading {
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<std::vector<uint8_t>> clearedBuffers;
    std::vector<bool> results;
    std::vector<LogLine> log;
};

bool readThroughGetFrame(FSEQFile& file, uint32_t frame, uint32_t maxChannels, Reading& reading) {
    auto buffer = filledBuffer(maxChannels);
    auto clearedBuffer = buffer;
    auto data = file.getFrame(frame);
    bool result = false;
    if (data) {
        std::memset(clearedBuffer.data(), 0, maxChannels);
        result = data->readFrame(buffer.data(), maxChannels);
        EXPECT_EQ(data->readFrame(clearedBuffer.data(), maxChannels), result);
    }
    reading.buffers.push_back(std::move(buffer));
    reading.clearedBuffers.push_back(std::move(clearedBuffer));
    return result;
}

bool readOneFrame(FSEQFile& file, Way way, uint32_t frame, uint32_t maxChannels, Reading& reading) {
    if (way == Way::getFrameThenReadFrame || (way == Way::mixed && frame % 2 == 1)) {
        return readThroughGetFrame(file, frame, maxChannels, reading);
    }
    auto buffer = filledBuffer(maxChannels);
    const bool result =
        file.readFrameInto(frame, buffer.data(), maxChannels, way == Way::readFrameIntoClearing);
    reading.buffers.push_back(std::move(buffer));
    return result;
}

Reading readAll(const std::string& path, const ReadChoice& choice, int hint, Way way) {
    Reading reading;
    LogCapture log;
    auto file = openFile(path);
    if (!file) {
        ADD_FAILURE() << "cannot open " << path;
        return reading;
    }
    file->setUsageHint(hint);
    file->prepareRead(choice.ranges, 0);
    for (uint32_t f = 0; f <= file->m_seqNumPeriods; ++f) {
        reading.results.push_back(readOneFrame(*file, way, f, choice.maxChannels, reading));
    }
    reading.log = log.lines();
    return reading;
}

size_t errorsIn(const std::vector<LogLine>& log) {
    size_t errors = 0;
    for (const LogLine& line : log) {
        errors += line.level >= spdlog::level::err ? 1 : 0;
    }
    return errors;
}

TEST(ReadFrameInto, GivesWhatGetFrameAndReadFrameGive) {
    const Source sources[] = {
        {"v1", writeV1, Damage::none},
        {"v2Dense", v2(CompressionType::none), Damage::none},
        {"v2Sparse", v2(CompressionType::none, kSparse), Damage::none},
        {"v2SparseFromChannel0", v2(CompressionType::none, {{0, 300}}), Damage::none},
        {"zstd", v2(CompressionType::zstd), Damage::none},
        {"zstdSparse", v2(CompressionType::zstd, kSparse), Damage::none},
        {"zlib", v2(CompressionType::zlib), Damage::none},
        {"v1Short", cut(writeV1, 700), Damage::reported},
        {"v2DenseShort", cut(v2(CompressionType::none), 700), Damage::reported},
        {"v2SparseShort", cut(v2(CompressionType::none, kSparse), 100), Damage::reported},
        {"zstdDamaged", spoilLastBlock(v2(CompressionType::zstd)), Damage::reported},
        // Past the two-byte stream header: a reserved deflate block type.
        {"zlibDamaged", spoilLastBlock(v2(CompressionType::zlib), 2), Damage::reported},
        {"zstdCut", cut(v2(CompressionType::zstd), 300), Damage::unreported},
        {"zlibCut", cut(v2(CompressionType::zlib), 300), Damage::unreported},
        {"zstdClaimsMoreFrames", claimMoreFrames(v2(CompressionType::zstd), 5), Damage::unreported},
        {"zlibClaimsMoreFrames", claimMoreFrames(v2(CompressionType::zlib), 5), Damage::unreported},
    };
    const ReadChoice choices[] = {
        {"whole", {}, kChannels},
        {"wholeNamed", {{0, kChannels}}, kChannels},
        {"wholeIntoLargerBuffer", {}, kChannels + 200},
        {"wholeIntoSmallerBuffer", {}, 400},
        {"fromChannel0", {{0, 300}}, kChannels},
        {"fromChannel0IntoSmallerBuffer", {{0, 300}}, 200},
        {"notFromChannel0", {{100, 300}}, kChannels},
        {"severalRanges", {{0, 10}, {500, 100}}, kChannels},
        {"pastTheLastChannel", {{900, 500}}, kChannels + 200},
    };
    for (const Source& source : sources) {
        TempDir dir;
        const std::string path = source.make(dir);
        for (const ReadChoice& choice : choices) {
            for (int hint : {0, 1}) {
                SCOPED_TRACE(std::string(source.name) + ", " + choice.name +
                             (hint ? ", read-ahead" : ", sequential"));
                const Reading want = readAll(path, choice, hint, Way::getFrameThenReadFrame);
                ASSERT_GE(want.results.size(), kFrames + 1);
                EXPECT_FALSE(want.results.back()); // no frame past the end
                if (&choice == &choices[0] && source.damage != Damage::unreported) {
                    EXPECT_EQ(errorsIn(want.log) > 0, source.damage == Damage::reported);
                }

                for (Way way : {Way::readFrameInto, Way::mixed, Way::readFrameIntoClearing}) {
                    SCOPED_TRACE(wayName(way));
                    const Reading got = readAll(path, choice, hint, way);
                    ASSERT_EQ(got.results, want.results);
                    EXPECT_EQ(got.log, want.log);
                    const auto& expected =
                        way == Way::readFrameIntoClearing ? want.clearedBuffers : want.buffers;
                    for (size_t f = 0; f < want.results.size(); ++f) {
                        ASSERT_EQ(got.buffers[f], expected[f]) << "frame " << f;
                    }
                }
            }
        }
    }
}

// The file's frames, each read into a cleared buffer, one after another,
// and what the reads logged.
std::vector<uint8_t> framesReadOneByOne(const std::string& path, std::vector<LogLine>& log) {
    auto file = openFile(path);
    file->prepareRead({{0, kChannels}}, 0);
    std::vector<uint8_t> frames(static_cast<size_t>(kFrames) * kChannels, 0xA5);
    LogCapture capture;
    for (uint32_t f = 0; f < kFrames; ++f) {
        EXPECT_TRUE(file->readFrameInto(f, &frames[f * kChannels], kChannels, true));
    }
    log = capture.lines();
    return frames;
}

// Frames left in an uncompressed source are read, on any thread, as the
// file's own reader reads them: the same bytes, zeros where the file ends
// early, and the same lines for the frames it cuts short; and they stay
// readable once the file object is gone.
TEST(StoredFrames, ReadAsTheFileReadsThem) {
    const Source sources[] = {
        {"v1", writeV1, Damage::none},
        {"v2Dense", v2(CompressionType::none), Damage::none},
        {"v1Short", cut(writeV1, 700), Damage::reported},
        {"v2DenseShort", cut(v2(CompressionType::none), 700), Damage::reported},
        // The last three frames cut short or missing altogether.
        {"v2DenseShortByFrames", cut(v2(CompressionType::none), 2500), Damage::reported},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        TempDir dir;
        const std::string path = source.make(dir);
        std::vector<LogLine> wantLog;
        const auto want = framesReadOneByOne(path, wantLog);
        EXPECT_EQ(errorsIn(wantLog) > 0, source.damage == Damage::reported);

        auto file = openFile(path);
        file->prepareRead({{0, kChannels}}, 0);
        std::shared_ptr<const StoredFrames> stored = FileFastPath::storedFrames(*file);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->frameSize(), kChannels);
        file.reset();
        std::vector<uint8_t> got(want.size(), 0x5A);
        LogCapture capture;
        // In two pieces from two threads, as two blocks' workers read them.
        std::thread first([&] { stored->read(0, 7, got.data()); });
        first.join();
        std::thread rest([&] { stored->read(7, kFrames - 7, &got[7 * kChannels]); });
        rest.join();
        EXPECT_EQ(capture.lines(), wantLog);
        EXPECT_EQ(got, want);
    }
}

// Frames copied within the kernel land at the write position as they are
// stored, whole frames only, where the two positions lie alike within their
// pages; elsewhere nothing is copied and the stream stays where it was.
TEST(StoredFrames, CopiedWithinTheKernelWhereTheyLieAlike) {
#ifdef _WIN32
    GTEST_SKIP() << "no copy between two open files within the system there";
#endif
    struct Case {
        const char* name;
        SourceMaker make;
        uint64_t shift; // of the write position against the frames' offset
        uint32_t copied;
    };
    const Case cases[] = {
        {"whole", v2(CompressionType::none), 0, kFrames},
        {"wholePagesApart", v2(CompressionType::none), 8192, kFrames},
        {"cutInsideTheLastFrame", cut(v2(CompressionType::none), 700), 0, kFrames - 1},
        {"cutByFrames", cut(v2(CompressionType::none), 2500), 0, kFrames - 3},
        {"notAlike", v2(CompressionType::none), 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = c.make(dir);
        auto file = openFile(path);
        file->prepareRead({{0, kChannels}}, 0);
        const uint64_t dataOffset = file->channelDataOffset();
        std::shared_ptr<const StoredFrames> stored = FileFastPath::storedFrames(*file);
        ASSERT_TRUE(stored);
        file.reset();
        FileStream out = FileStream::openForWriting(dir.path("out.bin"));
        const std::vector<uint8_t> lead(dataOffset + c.shift, 0x5A);
        ASSERT_EQ(out.write(lead.data(), lead.size()), lead.size());
        EXPECT_EQ(stored->copyTo(out, 0, kFrames), c.copied);
        EXPECT_EQ(out.tell(), lead.size() + uint64_t{c.copied} * kChannels);
        ASSERT_TRUE(out.close());
        auto want = readBytes(path);
        want.resize(dataOffset + uint64_t{c.copied} * kChannels);
        want.erase(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(dataOffset));
        auto got = readBytes(dir.path("out.bin"));
        got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(lead.size()));
        EXPECT_EQ(got, want);
    }
}

// Only frames kept whole and uncompressed, read whole, are left in the source.
TEST(StoredFrames, OnlyForWholeUncompressedFrames) {
    struct Case {
        const char* name;
        SourceMaker make;
        ChannelRangeList ranges;
    };
    const Case cases[] = {
        {"zstd", v2(CompressionType::zstd), {{0, kChannels}}},
        {"zlib", v2(CompressionType::zlib), {{0, kChannels}}},
        {"v2Sparse", v2(CompressionType::none, kSparse), {{0, kChannels}}},
        {"v2PartOfTheFrame", v2(CompressionType::none), {{0, 300}}},
        {"v1PartOfTheFrame", writeV1, {{100, 300}}},
        {"v2TwoRanges", v2(CompressionType::none), {{0, 500}, {500, 500}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto file = openFile(c.make(dir));
        file->prepareRead(c.ranges, 0);
        EXPECT_FALSE(FileFastPath::storedFrames(*file));
    }
}

} // namespace
