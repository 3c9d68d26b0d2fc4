// A new file whose room is reserved leaves the whole zero pages it is given
// past its end unwritten: they read back as zeros from the reservation. The
// bytes and the length must be those written, whatever the writes' sizes,
// and bytes written over earlier ones are always written.
#include "FileBytes.h"
#include "TempDir.h"
#include "sequence_file/FileStream.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using sequence_file::detail::FileStream;

namespace {

constexpr size_t kPage = 4096;

std::vector<uint8_t> zeros(size_t n) {
    return std::vector<uint8_t>(n, 0);
}

std::vector<uint8_t> data(size_t n, uint8_t value) {
    return std::vector<uint8_t>(n, value);
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Pages of zeros and of data in a random order, written in frames of an
// odd size, so that the pages fall anywhere in the frames and the buffers.
std::vector<uint8_t> mixedPages(size_t pages) {
    std::mt19937 random(7);
    std::vector<uint8_t> all;
    for (size_t page = 0; page < pages; ++page) {
        const bool zero = random() % 3 != 0;
        for (size_t i = 0; i < kPage; ++i) {
            all.push_back(zero ? 0 : static_cast<uint8_t>(1 + random() % 255));
        }
    }
    return all;
}

void writeInPieces(FileStream& stream, const std::vector<uint8_t>& bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t length = std::min(piece, bytes.size() - at);
        ASSERT_EQ(stream.write(bytes.data() + at, length), length);
    }
}

TEST(FileStreamZeroPages, ReadBackAsWrittenAndOnlyPagesPastTheEndAreLeft) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t piece;
        // Pages left unwritten where the reservation is taken.
        uint64_t pagesLeft;
    };
    const Case cases[] = {
        // The header's page and the page of the last byte are written.
        {"between data", joined({data(100, 9), zeros(20 * kPage), data(1, 9)}), 51000, 19},
        {"all zeros", zeros(10 * kPage + 5), 7, 10},
        // The last page is zero, but it holds the last byte.
        {"zeros at the end", joined({data(3 * kPage, 1), zeros(4 * kPage)}), kPage, 3},
        {"no zero page", data(6 * kPage, 2), 1000, 0},
        // Many buffers of the writing thread, pages anywhere in them.
        {"mixed", mixedPages(1500), 51000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.path("out.bin");
        auto stream = FileStream::openForWriting(path);
        ASSERT_TRUE(stream.isOpen());
        const bool leaves = stream.reserve(c.bytes.size());
        writeInPieces(stream, c.bytes, c.piece);
        ASSERT_TRUE(stream.close());
        EXPECT_EQ(readBytes(path), c.bytes);
        if (!leaves) {
            continue; // a file system or a system that reserves nothing
        }
        if (std::string(c.name) == "mixed") {
            EXPECT_GT(stream.zeroBytesLeftUnwritten(), 500 * kPage);
        } else {
            EXPECT_EQ(stream.zeroBytesLeftUnwritten(), c.pagesLeft * kPage);
        }
    }
}

// Zeros written over data, after going back, are written: only what lies
// past the file's end may be left.
TEST(FileStreamZeroPages, ZerosOverEarlierBytesAreWritten) {
    TempDir dir;
    const std::string path = dir.path("out.bin");
    auto stream = FileStream::openForWriting(path);
    const bool leaves = stream.reserve(13 * kPage + 1);
    const auto first = data(8 * kPage, 0xab);
    writeInPieces(stream, first, kPage);
    ASSERT_TRUE(stream.seek(0));
    writeInPieces(stream, zeros(8 * kPage), kPage);
    EXPECT_TRUE(stream.seekToEnd());
    writeInPieces(stream, joined({zeros(5 * kPage), data(1, 3)}), 3 * kPage);
    ASSERT_TRUE(stream.close());
    EXPECT_EQ(readBytes(path), joined({zeros(13 * kPage), data(1, 3)}));
    if (leaves) {
        EXPECT_EQ(stream.zeroBytesLeftUnwritten(), 5 * kPage);
    }
}

// A stream without a reservation writes every byte.
TEST(FileStreamZeroPages, NothingIsLeftWithoutAReservation) {
    TempDir dir;
    const std::string path = dir.path("out.bin");
    auto stream = FileStream::openForWriting(path);
    const auto bytes = joined({data(10, 4), zeros(30 * kPage), data(10, 4)});
    writeInPieces(stream, bytes, 65536);
    ASSERT_TRUE(stream.close());
    EXPECT_EQ(readBytes(path), bytes);
    EXPECT_EQ(stream.zeroBytesLeftUnwritten(), 0u);
}

} // namespace
