// Positions: reading at one, as frames are read, must leave the stream where
// it stood; a stream being written must know where the next byte goes.
#include "Fixtures.h"
#include "TempDir.h"
#include "sequence_file/FileStream.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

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

} // namespace
