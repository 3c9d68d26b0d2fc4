// Frame reading: prepareRead, getFrame and readFrame for version 1,
// uncompressed version 2 (dense and sparse) and ESEQ files.
#include "FileInternals.h"
#include "Fixtures.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "sequence_file/FSEQFile.h"
#include "sequence_file/FileFastPath.h"
#include "sequence_file/FrameDamage.h"
#include "sequence_file/UncompressedFrameData.h"
#include "sequence_file/V1FSEQFile.h"
#include "sequence_file/V2FSEQFile.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

using sequence_file::detail::FileFastPath;
using sequence_file::detail::FileInternals;
using sequence_file::detail::FrameDamage;

namespace {

using spdlog::level::debug;
using spdlog::level::err;

// Copies getSize() bytes out of the frame so that tests can compare by value; a frame of size 0
// gives an empty vector.
std::vector<uint8_t> dataOf(FSEQFile::FrameData& frame) {
    return {frame.getData(), frame.getData() + frame.getSize()};
}

// Expected bytes for the channels first to first + count - 1 of one frame: patternSlice(2, 90, 10)
// covers channels 90 to 99 of frame 2. A count of 0 gives an empty vector.
std::vector<uint8_t> patternSlice(uint32_t frame, uint32_t first, uint32_t count) {
    std::vector<uint8_t> out;
    for (uint32_t c = first; c < first + count; ++c) {
        out.push_back(patternByte(frame, c));
    }
    return out;
}

// Joins the parts in the order given, which is how a frame read through several ranges is packed:
// no gaps between the ranges and no sorting by channel.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// --- readFrame ---------------------------------------------------------------

struct ReadFrameCase {
    const char* name;
    uint32_t size;        // bytes the frame data claims to hold
    uint32_t maxChannels; // of the caller's buffer
    bool result;
    // Pairs of buffer index and new value. An index that is not listed must keep its fill value,
    // so an empty list means that nothing may be written.
    std::vector<std::pair<size_t, uint8_t>> written; // buffer bytes that change
};

// The data bytes are 1, 2, 3 and so on, so each value shows which source byte was copied. The
// first range owns values 1 to 5 and the second 6 to 8. When the buffer ends at channel 12, only
// two values of the first range are copied, yet channel 0 still gets 6: the source position moves
// by the full range count, not by the number of bytes copied.
TEST(ReadFrame, RangesCopiedToTheirChannelsWithinTheBuffer) {
    const ReadFrameCase cases[] = {
        // Values 3 to 5 of the first range do not fit below channel 12.
        {"clipped", 8, 12, true, {{10, 1}, {11, 2}, {0, 6}, {1, 7}, {2, 8}}},
        {"whole",
         8,
         20,
         true,
         {{10, 1}, {11, 2}, {12, 3}, {13, 4}, {14, 5}, {0, 6}, {1, 7}, {2, 8}}},
        // The second range does not fit the seven bytes held: stop after the first.
        {"short data", 7, 12, false, {{10, 1}, {11, 2}}},
        {"no room", 8, 0, true, {}},
    };
    for (const auto& c : cases) {
        // The ranges need 5 + 3 = 8 bytes. The size is passed separately, so 7 leaves the second
        // range one byte short.
        UncompressedFrameData data(0, c.size, {{10, 5}, {0, 3}});
        for (uint32_t i = 0; i < c.size; ++i) {
            data.m_data[i] = static_cast<uint8_t>(i + 1);
        }
        // The buffer is longer than the largest limit of 20, and the 0xEE fill makes a write to a
        // wrong channel or past the limit visible.
        std::vector<uint8_t> buffer(24, 0xEE), want(24, 0xEE);
        for (auto [at, v] : c.written) {
            want[at] = v;
        }
        // A limit of 0 still returns true: clipping is no failure, only frame data too short for
        // its ranges is.
        EXPECT_EQ(data.readFrame(buffer.data(), c.maxChannels), c.result) << c.name;
        EXPECT_EQ(buffer, want) << c.name;
    }
}

TEST(ReadFrame, MissingBufferIsFalse) {
    UncompressedFrameData data(0, 4, {{0, 4}});
    // Dropping the buffer leaves ranges and size intact, so the false result can come only from
    // the missing data.
    data.m_data.reset();
    uint8_t buffer[4] = {};
    EXPECT_FALSE(data.readFrame(buffer, 4));
}

TEST(ReadFrame, FreshDataIsZero) {
    // The bytes must be zero from the start, because the short read tests below expect zeros
    // wherever the file had nothing to deliver.
    UncompressedFrameData data(3, 64, {{0, 64}});
    ASSERT_NE(data.getData(), nullptr);
    EXPECT_EQ(data.frame, 3u);
    EXPECT_EQ(dataOf(data), std::vector<uint8_t>(64, 0));
}

// --- version 1 ---------------------------------------------------------------

// 100 channels, "mf" (10 data bytes) and "sp" (7): header 53 bytes, data at 56.
std::vector<uint8_t> v1File(uint32_t frames) {
    // The header adds up as 28 + (4 + 10) + (4 + 7) = 53, and each frame takes 100 bytes, so frame
    // f starts at 56 + 100 x f and six frames make a file of 656 bytes.
    return v1Fixed(56, 100, frames)
        .varHeader("mf", std::string("show.seq\0\0", 10))
        .varHeader("sp", std::string("author\0", 7))
        .padTo(56)
        .bytes(patternFrames(frames, 100))
        .data();
}

TEST(V1Read, FrameThreeComesFromOffset356) {
    TempDir dir;
    auto bytes = v1File(6);
    auto file = FSEQFile::openFSEQFile(dir.write("v1.fseq", bytes));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->channelDataOffset(), 56u);
    ASSERT_EQ(file->m_variableHeaders.size(), 2u);
    // Without prepareRead the whole frame is delivered.
    auto frame = file->getFrame(3);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->frame, 3u);
    EXPECT_EQ(dataOf(*frame), std::vector<uint8_t>(bytes.begin() + 356, bytes.begin() + 456));
    EXPECT_EQ(dynamic_cast<V1FSEQFile&>(*file).m_readRanges, (ChannelRangeList{{0, 100}}));
    EXPECT_EQ(file->getFrame(6), nullptr);
    EXPECT_EQ(file->getFrame(UINT32_MAX), nullptr);
}

struct V1RangeCase {
    const char* name;
    ChannelRangeList request;
    ChannelRangeList readRanges;
    uint32_t frameDataSize;
    std::vector<uint8_t> data; // of frame 2
};

TEST(V1Read, PrepareReadCutsRangesAtTheChannelCount) {
    const V1RangeCase cases[] = {
        {"cut at the end", {{90, 20}}, {{90, 10}}, 10, patternSlice(2, 90, 10)},
        {"beyond the end", {{150, 10}}, {{150, 0}}, 0, {}},
        {"in order given",
         {{10, 5}, {150, 10}, {0, 3}},
         {{10, 5}, {150, 0}, {0, 3}},
         8,
         concat({patternSlice(2, 10, 5), patternSlice(2, 0, 3)})},
    };
    TempDir dir;
    auto path = dir.write("v1.fseq", v1File(6));
    for (const auto& c : cases) {
        auto file = FSEQFile::openFSEQFile(path);
        ASSERT_NE(file, nullptr);
        auto& v1 = dynamic_cast<V1FSEQFile&>(*file);
        LogCapture log;
        v1.prepareRead(c.request, 0);
        EXPECT_EQ(v1.m_readRanges, c.readRanges) << c.name;
        EXPECT_EQ(FileInternals::frameDataSize(v1), c.frameDataSize) << c.name;
        auto frame = v1.getFrame(2);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(dataOf(*frame), c.data) << c.name;
        EXPECT_TRUE(log.reports().empty()) << c.name;
    }
}

TEST(V1Read, ReadFramePlacesTheCutRangeAtItsChannels) {
    TempDir dir;
    auto file = FSEQFile::openFSEQFile(dir.write("v1.fseq", v1File(6)));
    ASSERT_NE(file, nullptr);
    // Only channels 90 to 99 exist, so readFrame later succeeds with ten bytes although twenty
    // were requested.
    file->prepareRead({{90, 20}}, 0);
    auto frame = file->getFrame(4);
    ASSERT_NE(frame, nullptr);
    std::vector<uint8_t> buffer(100, 0);
    EXPECT_TRUE(frame->readFrame(buffer.data(), 100));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 90, buffer.end()), patternSlice(4, 90, 10));
    // Channels outside the range are left as the caller had them; readFrame does not clear the
    // buffer.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 90),
              std::vector<uint8_t>(90, 0));
}

TEST(V1Read, TruncatedFrameFiveHasZerosAndOneMessage) {
    TempDir dir;
    auto bytes = v1File(6);
    // Frame 5 starts at 56 + 500 = 556. The file now ends at 596, so 40 of its 100 bytes remain.
    bytes.resize(56 + 5 * 100 + 40);
    auto file = FSEQFile::openFSEQFile(dir.write("cut.fseq", bytes));
    ASSERT_NE(file, nullptr);
    file->prepareRead({{0, 100}}, 0);
    // The capture starts after opening and preparing, so the one expected message must come from
    // getFrame.
    LogCapture log;
    auto frame = file->getFrame(5);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(
        log.reports(),
        (std::vector<LogLine>{
            {err, "Failed to read channel data for frame 5!   Needed to read 100 but read 40"}}));
    // A short read still returns a full-size frame: the 40 bytes that were read, then 60 zeros.
    EXPECT_EQ(dataOf(*frame), concat({patternSlice(5, 0, 40), std::vector<uint8_t>(60, 0)}));
    EXPECT_EQ(file->getFrame(6), nullptr);
}

// Requested ranges whose counts add up beyond 32 bits leave a small frame
// buffer; reading must stay inside it.
TEST(FrameBuffer, RangesLargerThanTheFrameBufferAreNotRead) {
    TempDir dir;
    // Two ranges of this count add up to 0x100000002, whose low 32 bits are 2. That is why the
    // frame buffer below holds just two bytes.
    const uint32_t channels = 0x80000001u;
    for (int version : {1, 2}) {
        auto b =
            version == 1 ? v1Fixed(28, channels, 1) : v2Fixed({.channels = channels, .frames = 1});
        auto file =
            FSEQFile::openFSEQFile(dir.write("huge.fseq", b.bytes(patternFrame(0, 200)).data()));
        ASSERT_NE(file, nullptr);
        LogCapture quiet;
        file->prepareRead({{0, channels}, {0, channels}}, 0);
        auto frame = file->getFrame(0);
        ASSERT_NE(frame, nullptr);
        // The two bytes stay zero although the file has 200 pattern bytes to offer: a range larger
        // than the buffer is skipped, not read in part.
        EXPECT_EQ(dataOf(*frame), std::vector<uint8_t>(2, 0)) << version;
        std::vector<uint8_t> buffer(16);
        // readFrame must refuse as well, since the first range alone claims far more bytes than
        // the two held.
        EXPECT_FALSE(frame->readFrame(buffer.data(), 16)) << version;
    }
}

// Both files have the same bytes, so differing identifiers can come only from the file times. The
// value is in whole seconds of system time.
TEST(V1Read, IdentifierIsTheModificationTime) {
    TempDir dir;
    auto bytes = v1File(1);
    auto a = dir.write("a.fseq", bytes);
    auto b = dir.write("b.fseq", bytes);
    using namespace std::chrono;
    // The epoch of the file clock is up to the implementation, so the system time is converted
    // instead of being used as a raw count.
    auto at = [](int64_t seconds) {
        return std::filesystem::file_time_type::clock::from_sys(sys_seconds(seconds * 1s));
    };
    std::filesystem::last_write_time(a, at(1600000000));
    std::filesystem::last_write_time(b, at(1700000000));
    EXPECT_EQ(FSEQFile::openFSEQFile(a)->m_seqId, 1600000000u);
    EXPECT_EQ(FSEQFile::openFSEQFile(b)->m_seqId, 1700000000u);
}

// --- version 2, uncompressed ----------------------------------------------------

std::vector<uint8_t> v2Dense(uint32_t channels, uint32_t frames, uint16_t offset = 32) {
    // The offset must be 32 or at least 36. The filler header needs four bytes for its length and
    // code, and a value in between would wrap the unsigned subtraction. An offset of 64 leaves 28
    // bytes of filler.
    auto b = v2Fixed({.chanDataOffset = offset, .channels = channels, .frames = frames});
    if (offset > 32) {
        // A variable header fills the room, as a writer would have it.
        b.varHeader("FE", std::string(offset - 36u, 'x'));
    }
    return b.bytes(patternFrames(frames, channels)).data();
}

// Channel count 20 stored as the ranges (0, 10) and (500, 10).
std::vector<uint8_t> v2Sparse(uint32_t frames) {
    // The range table starts at 32 and takes 2 x 6 bytes, which puts the channel data at 44.
    auto b = v2Fixed({.chanDataOffset = 44,
                      .varHeaderStart = 44,
                      .channels = 20,
                      .frames = frames,
                      .rangeCount = 2});
    b.u24(0).u24(10).u24(500).u24(10);
    for (uint32_t f = 0; f < frames; ++f) {
        // A frame is 20 packed bytes: channels 0 to 9, directly followed by 500 to 509.
        b.bytes(patternSlice(f, 0, 10)).bytes(patternSlice(f, 500, 10));
    }
    return b.data();
}

// The pointer must not be null, so callers assert that first. A file that is not version 2 makes
// the cast throw std::bad_cast.
V2FSEQFile& asV2(std::unique_ptr<FSEQFile>& f) {
    return dynamic_cast<V2FSEQFile&>(*f);
}

struct V2RangeCase {
    const char* name;
    bool sparse;
    ChannelRangeList request;
    ChannelRangeList readRanges;
    uint32_t frameDataSize;
    std::vector<LogLine> reports; // of prepareRead
    std::vector<LogLine> debug;   // of prepareRead
    std::vector<uint8_t> data;    // of frame 1
};

TEST(V2Read, PrepareReadSelectsAndReportsRanges) {
    const std::string dense = "Requested range outside Read Ranges. Requested ";
    const std::string sparse = "Requested range outside sparse ranges. Requested ";
    const V2RangeCase cases[] = {
        {"dense cut",
         false,
         {{90, 20}},
         {{90, 10}},
         10,
         {{err, dense + "20 channels starting at 90. FSEQ expects 100 channels."}},
         {},
         patternSlice(1, 90, 10)},
        {"dense beyond the end falls back to everything",
         false,
         {{150, 10}},
         {{0, 100}},
         100,
         {{err, dense + "10 channels starting at 150. FSEQ expects 100 channels."}},
         {},
         patternSlice(1, 0, 100)},
        {"dense two ranges",
         false,
         {{10, 5}, {0, 3}},
         {{10, 5}, {0, 3}},
         8,
         {},
         {},
         concat({patternSlice(1, 10, 5), patternSlice(1, 0, 3)})},
        {"dense zero count keeps its place before the fallback",
         false,
         {{5, 0}},
         {{5, 0}, {0, 100}},
         100,
         {},
         {},
         patternSlice(1, 0, 100)},
        {"sparse request of everything",
         true,
         {{0, 1000}},
         {{0, 10}, {500, 10}},
         20,
         {},
         {{debug, sparse + "1000 channels starting at 0. FSEQ holds 20 channels."}},
         concat({patternSlice(1, 0, 10), patternSlice(1, 500, 10)})},
        {"sparse request inside a range",
         true,
         {{502, 8}},
         {{0, 10}, {500, 10}},
         20,
         {},
         {},
         concat({patternSlice(1, 0, 10), patternSlice(1, 500, 10)})},
    };
    TempDir dir;
    auto densePath = dir.write("dense.fseq", v2Dense(100, 3));
    auto sparsePath = dir.write("sparse.fseq", v2Sparse(3));
    for (const auto& c : cases) {
        auto file = FSEQFile::openFSEQFile(c.sparse ? sparsePath : densePath);
        ASSERT_NE(file, nullptr);
        LogCapture log;
        file->prepareRead(c.request, 0);
        EXPECT_EQ(asV2(file).m_readRanges, c.readRanges) << c.name;
        EXPECT_EQ(FileInternals::frameDataSize(asV2(file)), c.frameDataSize) << c.name;
        EXPECT_EQ(log.reports(), c.reports) << c.name;
        std::vector<LogLine> requests;
        for (const auto& l : log.lines()) {
            if (l.level == debug && l.text.rfind("Requested", 0) == 0) {
                requests.push_back(l);
            }
        }
        EXPECT_EQ(requests, c.debug) << c.name;
        auto frame = file->getFrame(1);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(dataOf(*frame), c.data) << c.name;
    }
}

TEST(V2Read, SparseFrameLandsOnItsChannels) {
    TempDir dir;
    auto file = FSEQFile::openFSEQFile(dir.write("sparse.fseq", v2Sparse(3)));
    ASSERT_NE(file, nullptr);
    // The highest range ends at 500 + 10, so a caller's buffer needs 510 channels although the
    // header counts 20.
    EXPECT_EQ(file->getMaxChannel(), 510u);
    auto frame = file->getFrame(2);
    ASSERT_NE(frame, nullptr);
    std::vector<uint8_t> buffer(510, 0);
    EXPECT_TRUE(frame->readFrame(buffer.data(), 510));
    for (uint32_t c = 0; c < 510; ++c) {
        // Channels 10 to 499 are not in the file and must keep the zero the buffer started with.
        bool stored = c < 10 || c >= 500;
        EXPECT_EQ(buffer[c], stored ? patternByte(2, c) : 0) << c;
    }
    EXPECT_EQ(file->getFrame(3), nullptr);
}

TEST(V2Read, FrameSevenOf512ChannelsStartsAt3648) {
    TempDir dir;
    auto bytes = v2Dense(512, 8, 64);
    auto file = FSEQFile::openFSEQFile(dir.write("d.fseq", bytes));
    ASSERT_NE(file, nullptr);
    auto frame = file->getFrame(7);
    ASSERT_NE(frame, nullptr);
    // 64 + 7 x 512 = 3648. Frame 7 is the last one, so it runs to the end of the file.
    EXPECT_EQ(dataOf(*frame), std::vector<uint8_t>(bytes.begin() + 3648, bytes.end()));
    EXPECT_EQ(file->getFrame(8), nullptr);
}

TEST(V2Read, ReadRangeBeyondTheChannelsAddsNothing) {
    TempDir dir;
    auto file = FSEQFile::openFSEQFile(dir.write("d.fseq", v2Dense(100, 2)));
    ASSERT_NE(file, nullptr);
    // Set directly: prepareRead itself never keeps such a range.
    asV2(file).m_readRanges = {{10, 5}, {200, 5}, {20, 5}};
    FileInternals::frameDataSize(asV2(file)) = 10;
    auto frame = file->getFrame(1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(dataOf(*frame), concat({patternSlice(1, 10, 5), patternSlice(1, 20, 5)}));
}

// A damage report takes a frame read short once, with what the frame as a
// whole holds: the first range read whole and the second past the file's
// end leave part of it, in either version.
TEST(UncompressedRead, FrameCutBetweenItsRangesHoldsPartOfItInEitherVersion) {
    TempDir dir;
    for (const bool v1 : {true, false}) {
        SCOPED_TRACE(v1 ? "version 1" : "version 2");
        auto bytes = v1 ? v1File(3) : v2Dense(100, 3);
        bytes.resize(bytes.size() - 100 + 30); // the last frame keeps 30 of its bytes
        auto file = FSEQFile::openFSEQFile(dir.write("cut.fseq", bytes));
        ASSERT_NE(file, nullptr);
        auto damage = std::make_shared<FrameDamage>();
        FileFastPath::setDamageReport(*file, damage);
        file->prepareRead({{0, 20}, {50, 50}}, 0);
        LogCapture log;
        auto frame = file->getFrame(2);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(dataOf(*frame), concat({patternSlice(2, 0, 20), std::vector<uint8_t>(50, 0)}));
        EXPECT_EQ(damage->stretches(),
                  (std::vector<FrameDamage::Stretch>{{2, 2, "the file holds only part of them"}}));
        EXPECT_TRUE(log.reports().empty());
    }
}

struct TruncationCase {
    const char* name;
    bool sparse;
    size_t keep; // bytes of the last frame left in the file
    ChannelRangeList request;
    std::vector<std::string> messages;
    std::vector<uint8_t> data;
};

// With 60 bytes left, the range at 50 finds ten of its fifty. With 5 left, the first range is cut
// and the second finds nothing, which gives two messages. Sparse frames are stored packed and read
// in one go, so 13 bytes cover the first range and three channels of the second, with a single
// message.
TEST(V2Read, CutOffFrameKeepsZerosAndReportsEachShortRead) {
    const std::string msg = "Failed to read channel data!   Needed to read ";
    const TruncationCase cases[] = {
        {"second range short",
         false,
         60,
         {{0, 10}, {50, 50}},
         {msg + "50 but read 10"},
         concat({patternSlice(2, 0, 10), patternSlice(2, 50, 10), std::vector<uint8_t>(40, 0)})},
        // A short range still advances: the second range stays in its place.
        {"both ranges short",
         false,
         5,
         {{0, 10}, {50, 50}},
         {msg + "10 but read 5", msg + "50 but read 0"},
         concat({patternSlice(2, 0, 5), std::vector<uint8_t>(55, 0)})},
        {"sparse in one read",
         true,
         13,
         {},
         {msg + "20 but read 13"},
         concat({patternSlice(2, 0, 10), patternSlice(2, 500, 3), std::vector<uint8_t>(7, 0)})},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto bytes = c.sparse ? v2Sparse(3) : v2Dense(100, 3);
        const size_t frameSize = c.sparse ? 20 : 100;
        // Only the last frame is shortened: the dense file has 32 + 300 = 332 bytes, and keeping
        // 60 of frame 2 cuts it to 292.
        bytes.resize(bytes.size() - frameSize + c.keep);
        auto file = FSEQFile::openFSEQFile(dir.write("cut.fseq", bytes));
        ASSERT_NE(file, nullptr);
        file->prepareRead(c.request, 0);
        LogCapture log;
        auto frame = file->getFrame(2);
        ASSERT_NE(frame, nullptr);
        std::vector<LogLine> want;
        for (const auto& m : c.messages) {
            want.push_back({err, m});
        }
        EXPECT_EQ(log.reports(), want) << c.name;
        EXPECT_EQ(dataOf(*frame), c.data) << c.name;
    }
}

TEST(V2Read, FrameNumberAtTheEndIsNull) {
    TempDir dir;
    for (auto bytes : {v2Dense(4, 3), v2Sparse(3)}) {
        auto file = FSEQFile::openFSEQFile(dir.write("f.fseq", bytes));
        ASSERT_NE(file, nullptr);
        // The implicit preparation reads nothing beyond the last frame either.
        LogCapture log;
        EXPECT_EQ(file->getFrame(3), nullptr);
        EXPECT_TRUE(log.reports().empty());
        EXPECT_EQ(file->getFrame(UINT32_MAX), nullptr);
        // The failed requests before must not spoil the file for a valid frame.
        EXPECT_NE(file->getFrame(2), nullptr);
    }
}

// --- ESEQ ----------------------------------------------------------------------

TEST(EseqRead, FramesOfTheStoredRange) {
    TempDir dir;
    auto bytes = ByteBuilder()
                     .text("ESEQ")
                     .fill(4)
                     .u32(512)
                     .u32(11)
                     .u32(512)
                     .bytes(patternFrames(3, 512))
                     .data();
    auto file = FSEQFile::openFSEQFile(dir.write("e.eseq", bytes));
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->m_seqNumPeriods, 3u);
    auto frame = file->getFrame(2);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(dataOf(*frame), std::vector<uint8_t>(bytes.begin() + 20 + 1024, bytes.end()));
    // Ten channels before the stored range plus its 512.
    std::vector<uint8_t> buffer(522, 0);
    EXPECT_TRUE(frame->readFrame(buffer.data(), 522));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 10),
              std::vector<uint8_t>(10, 0));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 10, buffer.end()), patternFrame(2, 512));
    EXPECT_EQ(file->getFrame(3), nullptr);
}

} // namespace
