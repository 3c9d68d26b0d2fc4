// Positions: reading at one, as frames are read, must leave the stream where
// it stood; a stream being written must know where the next byte goes.
#include "Fixtures.h"
#include "TempDir.h"
#include "sequence_file/FileStream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using sequence_file::detail::FileStream;

namespace {

// A frame read at its place must not move the stream: the next read goes on
// where the stream stood, whatever was read at a position in between.
TEST(FileStream, ReadAtLeavesTheStreamWhereItWas) {
    struct Case {
        const char* name;
        uint64_t position;
        size_t length;
        size_t got;
    };
    const Case cases[] = {
        {"inside", 20, 30, 30},
        {"across the end", 90, 30, 10},
        {"up to the end", 0, 100, 100},
        {"at the end", 100, 5, 0},
        {"past the end", 1000, 5, 0},
        {"nothing asked", 20, 0, 0},
        {"beyond any offset", UINT64_MAX, 5, 0},
    };
    TempDir dir;
    const auto content = patternFrame(3, 100);
    const auto path = dir.write("data.bin", content);
    auto stream = FileStream::openForReading(path);
    ASSERT_TRUE(stream.isOpen());
    size_t position = 0;
    std::vector<uint8_t> piece(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(c.length + 1, 0xAA);
        ASSERT_EQ(stream.readAt(c.position, out.data(), c.length), c.got);
        for (size_t i = 0; i < c.got; ++i) {
            ASSERT_EQ(out[i], content[c.position + i]) << "byte " << i;
        }
        EXPECT_EQ(out[c.got], 0xAA); // nothing written past what was read
        ASSERT_EQ(stream.read(piece.data(), piece.size()), piece.size());
        EXPECT_EQ(piece, std::vector<uint8_t>(content.begin() + position,
                                              content.begin() + position + piece.size()));
        position += piece.size();
    }
    EXPECT_TRUE(stream.close());
}

// A read that the file's end cuts short writes nothing past what it read,
// also in the pages of a large buffer that it never reached (a fresh block
// buffer, or one that holds bytes of its own).
TEST(FileStream, ReadCutShortLeavesTheRestOfALargeBufferAsItWas) {
    TempDir dir;
    const auto content = patternFrame(5, 10000);
    const auto path = dir.write("data.bin", content);
    auto stream = FileStream::openForReading(path);
    ASSERT_TRUE(stream.isOpen());
    constexpr size_t kLength = 5 * 4096 + 123;
    for (const uint64_t position : {uint64_t{0}, uint64_t{9000}, uint64_t{10000}}) {
        SCOPED_TRACE(position);
        std::vector<uint8_t> out(kLength + 4096, 0xAA);
        const size_t got = stream.readAt(position, out.data() + 7, kLength);
        ASSERT_EQ(got, content.size() - position);
        EXPECT_TRUE(std::equal(out.begin() + 7, out.begin() + 7 + got, content.begin() + position));
        const auto rest = std::find_if(out.begin() + 7 + got, out.end(),
                                       [](uint8_t byte) { return byte != 0xAA; });
        EXPECT_EQ(rest - out.begin(), static_cast<std::ptrdiff_t>(out.size()));
        EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 7, [](uint8_t b) { return b == 0xAA; }));
    }
    EXPECT_TRUE(stream.close());
}

// The writer asks where it is once per block; the stream answers from what
// it has done, and must agree with where the bytes land.
TEST(FileStream, WriteStreamKnowsWhereTheNextByteGoes) {
    TempDir dir;
    const std::string path = dir.path("out.bin");
    auto stream = FileStream::openForWriting(path);
    ASSERT_TRUE(stream.isOpen());
    const auto put = [&stream](const std::string& text) {
        return stream.write(text.data(), text.size()) == text.size();
    };
    ASSERT_TRUE(put("abcdef"));
    EXPECT_EQ(stream.tell(), 6u);
    ASSERT_TRUE(stream.seek(2));
    EXPECT_EQ(stream.tell(), 2u);
    ASSERT_TRUE(put("XY"));
    EXPECT_EQ(stream.tell(), 4u);
    ASSERT_TRUE(stream.seekToEnd());
    EXPECT_EQ(stream.tell(), 6u);
    ASSERT_TRUE(put("gh"));
    EXPECT_EQ(stream.tell(), 8u);
    EXPECT_TRUE(stream.close());
    EXPECT_EQ(dir.read("out.bin"), "abXYefgh");
}

// A stream being written gathers its bytes in buffers that another thread
// writes out, and lends room in them for bytes made in place. Whatever mix
// of small and large writes, rooms, seeks back and tells, every byte must
// land where it was written.
TEST(FileStream, BytesWrittenInPiecesAndRoomsLandWhereTheyWereWritten) {
    TempDir dir;
    const std::string path = dir.path("out.bin");
    auto stream = FileStream::openForWriting(path);
    ASSERT_TRUE(stream.isOpen());
    std::vector<uint8_t> expected;
    uint8_t next = 1;
    const auto bytes = [&next](size_t length) {
        std::vector<uint8_t> piece(length);
        for (auto& byte : piece) {
            byte = next;
            next = static_cast<uint8_t>(next * 7 + 3);
        }
        return piece;
    };
    const auto put = [&](size_t length) {
        const auto piece = bytes(length);
        ASSERT_EQ(stream.write(piece.data(), piece.size()), piece.size());
        expected.insert(expected.end(), piece.begin(), piece.end());
    };
    // Filled in place where the stream lends room, else written.
    const auto made = [&](size_t length) {
        const auto piece = bytes(length);
        if (uint8_t* room = stream.writeRoom(length)) {
            std::memcpy(room, piece.data(), length);
            ASSERT_EQ(stream.keepWritten(length), length);
        } else {
            ASSERT_EQ(stream.write(piece.data(), piece.size()), piece.size());
        }
        expected.insert(expected.end(), piece.begin(), piece.end());
    };
    put(1);
    put(7);
    for (int i = 0; i < 40; ++i) {
        made(51000); // rooms that do not divide the buffers
    }
    put(100000);
    made(1 << 19);
    put(600000);
    EXPECT_EQ(stream.tell(), expected.size());
    put(3 << 20);
    EXPECT_EQ(stream.writeRoom(64 << 20), nullptr); // more than any room holds
    made((1 << 19) + 1);
    // Patched in place, as a writer fills in its table.
    ASSERT_TRUE(stream.seek(10));
    const auto patch = bytes(5);
    ASSERT_EQ(stream.write(patch.data(), patch.size()), patch.size());
    std::memcpy(expected.data() + 10, patch.data(), patch.size());
    EXPECT_EQ(stream.tell(), 15u);
    ASSERT_TRUE(stream.seekToEnd());
    EXPECT_EQ(stream.tell(), expected.size());
    for (int i = 0; i < 25; ++i) {
        made(40000);
        put(333);
    }
    // Room asked for and never filled writes nothing.
    ASSERT_TRUE(stream.writeRoom(1000) == nullptr || stream.tell() == expected.size());
    EXPECT_TRUE(stream.close());
    const std::string written = dir.read("out.bin");
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(std::memcmp(written.data(), expected.data(), expected.size()) == 0);
}

} // namespace
