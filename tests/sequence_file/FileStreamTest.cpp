// Write failures must come back to the writer, not vanish in a buffer.
#include "sequence_file/FileStream.h"

#include "FileBytes.h"
#include "Fixtures.h"
#include "TempDir.h"
#include "sequence_file/FSEQFile.h"

#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

using sequence_file::detail::FileStream;

namespace {

TEST(FileStream, FullDeviceFailsAtClose) {
    auto stream = FileStream::openForWriting("/dev/full");
    ASSERT_TRUE(stream.isOpen());
    std::vector<uint8_t> data(1000, 1);
    // Buffered: the write itself may still look fine.
    stream.write(data.data(), data.size());
    EXPECT_FALSE(stream.close());
    EXPECT_TRUE(stream.hadError());
    EXPECT_EQ(stream.errorNumber(), ENOSPC);
}

TEST(FileStream, LargeWriteToAFullDeviceFailsAtOnce) {
    auto stream = FileStream::openForWriting("/dev/full");
    std::vector<uint8_t> data(3 << 20, 1);
    EXPECT_LT(stream.write(data.data(), data.size()), data.size());
    EXPECT_TRUE(stream.hadError());
    EXPECT_FALSE(stream.close());
    EXPECT_EQ(stream.errorNumber(), ENOSPC);
}

// The block table and extended-header offsets are written by going back: a
// writer on a stream that cannot go back must learn that its file is broken,
// and the bytes a seek flushes can fail as any write can.
TEST(FileStream, FailedSeekOrTellWhileWritingIsAWriteError) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    auto stream = FileStream::fromHandle(ends[1]);
    ASSERT_TRUE(stream.isOpen());
    const uint8_t byte = 1;
    EXPECT_EQ(stream.write(&byte, 1), 1u);
    EXPECT_FALSE(stream.seek(0));
    EXPECT_TRUE(stream.hadError());
    EXPECT_FALSE(stream.close());
    ::close(ends[0]);

    auto full = FileStream::openForWriting("/dev/full");
    std::vector<uint8_t> data(1000, 1);
    full.write(data.data(), data.size()); // buffered
    EXPECT_FALSE(full.seek(0));           // flushes the buffer
    EXPECT_TRUE(full.hadError());
}

TEST(FileStream, FailedSeekWhileReadingIsNoWriteError) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    FileStream stream(::fdopen(ends[0], "rb"));
    EXPECT_FALSE(stream.seek(0));
    EXPECT_FALSE(stream.hadError());
    EXPECT_TRUE(stream.close());
    ::close(ends[1]);
}

TEST(FileStream, CleanWriteClosesTrue) {
    TempDir dir;
    const auto path = dir.path("ok.bin");
    auto stream = FileStream::openForWriting(path);
    std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    EXPECT_EQ(stream.write(data.data(), data.size()), 5u);
    EXPECT_TRUE(stream.seek(1));
    EXPECT_EQ(stream.tell(), 1u);
    EXPECT_TRUE(stream.close());
    EXPECT_FALSE(stream.hadError());
    EXPECT_EQ(readBytes(path), data);
}

struct FullDeviceCase {
    const char* name;
    int version;
};

TEST(FileStream, SequenceFileOnAFullDeviceReportsFailure) {
    for (auto c : {FullDeviceCase{"version 1", 1}, FullDeviceCase{"version 2", 2}}) {
        auto file = FSEQFile::createFSEQFile("/dev/full", c.version, CompressionType::none);
        ASSERT_NE(file, nullptr) << c.name;
        file->m_seqChannelCount = 16;
        file->m_seqNumPeriods = 4;
        ASSERT_TRUE(file->writeHeader()) << c.name;
        for (uint32_t f = 0; f < 4; ++f) {
            file->addFrame(f, patternFrame(f, 16).data());
        }
        file->finalize();
        EXPECT_TRUE(file->hasWriteError()) << c.name;
        EXPECT_FALSE(file->close()) << c.name;
    }
}

TEST(FileStream, MemoryFileClosesTrue) {
    auto file = FSEQFile::createFSEQFile("-memory-", 2, CompressionType::none);
    file->m_seqChannelCount = 4;
    file->m_seqNumPeriods = 1;
    ASSERT_TRUE(file->writeHeader());
    file->addFrame(0, patternFrame(0, 4).data());
    file->finalize();
    EXPECT_FALSE(file->hasWriteError());
    EXPECT_TRUE(file->close());
    EXPECT_EQ(file->memoryImage().size(), 36u);
}

} // namespace
