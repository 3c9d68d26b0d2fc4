// Every way writing the destination can fail ends the run with status 1 and
// one critical line, and leaves an existing destination as it was: also when
// the failure only shows while the writer goes back to fill in the block
// table or the offsets of extended headers.
#include "ByteBuilder.h"
#include "ChildProcess.h"
#include "FileBytes.h"
#include "LogText.h"
#include "Sevrin.h"
#include "TempDir.h"
#include "converter/DestinationFile.h"
#include "sequence_file/FSEQFile.h"
#include "sequence_file/FileStream.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using sequence_file::detail::FileStream;

namespace {

constexpr uint32_t kChannels = 1024;
// Enough frames (2 MB) for a write to fail with many blocks still to come.
constexpr uint32_t kFrames = 2000;
constexpr uint32_t kExtendedBytes = 16384;

// Bytes that no compressor makes much smaller.
std::vector<uint8_t> noise(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    uint32_t x = seed;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

// An uncompressed version-2 source of noise, optionally with one extended
// ("ED") variable header, whose data a version-2 destination stores behind
// its frames.
void writeSource(const fs::path& path, bool extended) {
    const uint16_t headerLength = extended ? 52 : 32;
    const uint64_t extendedAt = headerLength + uint64_t{kChannels} * kFrames;
    ByteBuilder b;
    b.text("PSEQ").u16(headerLength).u8(0).u8(2).u16(32).u32(kChannels).u32(kFrames).u8(25);
    b.u8(0).u8(0).u8(0).u8(0).u8(0).u64(0x1122334455667788ULL);
    if (extended) {
        b.edHeader("xx", extendedAt, kExtendedBytes).padTo(headerLength);
    }
    b.bytes(noise(uint64_t{kChannels} * kFrames, 7));
    if (extended) {
        b.bytes(noise(kExtendedBytes, 11));
    }
    b.writeTo(path);
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

enum class Sink { fullDevice, fullDisk, sizeLimit };

struct Case {
    Sink sink;
    std::string compression;
    bool extended;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << static_cast<int>(c.sink) << " " << c.compression << (c.extended ? " extended" : "");
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
    static const char* const sinks[] = {"FullDevice", "FullDiskInPlace", "SizeLimitInPlace"};
    return std::string(sinks[static_cast<int>(info.param.sink)]) + "_" + info.param.compression +
           (info.param.extended ? "_Extended" : "");
}

// A small file system of its own, unmounted (lazily) at the end.
class SmallDisk {
  public:
    explicit SmallDisk(const fs::path& where, const char* size = "512k") : m_where(where) {
        fs::create_directory(where);
        const std::string options = std::string("size=") + size;
        m_mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
        m_error = m_mounted ? "" : std::strerror(errno);
    }
    ~SmallDisk() {
        if (m_mounted) {
            ::umount2(m_where.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    // Takes every byte still free.
    void fill() const {
        std::ofstream filler(m_where / "filler", std::ios::binary);
        const std::vector<char> piece(4096, 'f');
        while (filler.write(piece.data(), static_cast<std::streamsize>(piece.size())) &&
               filler.flush()) {
        }
    }

  private:
    fs::path m_where;
    bool m_mounted = false;
    std::string m_error;
};

class SevrinWriteFailure : public testing::TestWithParam<Case> {};

TEST_P(SevrinWriteFailure, EndsWithOneCriticalLineAndKeepsTheDestination) {
    const Case c = GetParam();
    TempDir dir;
    SmallDisk disk(dir / "disk", "8m"); // room for the source
    fs::path folder = dir.path();
    if (c.sink == Sink::fullDisk) {
        if (!disk.mounted()) {
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
        }
        folder = dir / "disk";
    }
    writeSource(folder / "show.fseq", c.extended);
    const auto before = readBytes(folder / "show.fseq");
    const auto entriesBefore = namesIn(folder);
    if (c.sink == Sink::fullDisk) {
        disk.fill();
    }

    // The program's output is kept beside the test folder, not on the full disk.
    const std::string source = c.sink == Sink::fullDisk ? "disk/show.fseq" : "show.fseq";
    const std::string output = c.sink == Sink::fullDevice ? "/dev/full" : source;
    const auto prefix =
        c.sink == Sink::sizeLimit ? Sevrin::fileSizeLimitPrefix(16) : std::vector<std::string>{};
    auto result = ChildProcess::run(
        Sevrin::command({"-i", source, "-o", output, "-c", c.compression}, prefix), dir.path());

    EXPECT_EQ(result.exitStatus, 1) << result.output;
    LogText log(result.output);
    const auto critical = log.linesWith("[critical]");
    ASSERT_EQ(critical.size(), 1u) << result.output;
    // The line names the reason, whatever the compression. An uncompressed
    // file's size is known, so a full disk is found before it is written.
    if (c.sink == Sink::sizeLimit) {
        EXPECT_EQ(critical[0],
                  "[critical] Error writing output file: " + output + ": " + std::strerror(EFBIG));
    } else if (c.sink == Sink::fullDisk && c.compression == "none") {
        EXPECT_EQ(critical[0].rfind("[critical] Not enough free space for output file " + output +
                                        ": it needs ",
                                    0),
                  0u);
    } else {
        EXPECT_EQ(critical[0], "[critical] Not enough free space for output file " + output + ": " +
                                   std::strerror(ENOSPC));
    }
    // Where the bytes stopped says nothing of the blocks' lengths.
    EXPECT_TRUE(log.linesWith("does not fit the block table").empty()) << result.output;
    EXPECT_EQ(readBytes(folder / "show.fseq"), before);
    auto entries = namesIn(folder);
    std::erase(entries, "filler");
    EXPECT_EQ(entries, entriesBefore);
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (Sink sink : {Sink::fullDevice, Sink::fullDisk, Sink::sizeLimit}) {
        for (const char* compression : {"none", "zstd", "zlib"}) {
            for (bool extended : {false, true}) {
                cases.push_back({sink, compression, extended});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sinks, SevrinWriteFailure, testing::ValuesIn(allCases()), caseName);

// A damaged header claims far more frames than the file holds: they are
// converted (as zeros), the frames missing from the file are reported in
// one line instead of one per frame, and the run ends with 1.
TEST(SevrinClaimedFrames, MissingFramesAreReportedOnce) {
    TempDir dir;
    ByteBuilder b;
    b.text("PSEQ").u16(28).u8(0).u8(1).u16(28).u32(16).u32(1000).u8(25).fill(9);
    b.bytes(noise(2 * 16, 3)); // frames 0 and 1 of 1000
    b.writeTo(dir / "in.fseq");
    auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-f", "1"});
    ASSERT_EQ(result.exitStatus, 1) << result.output;
    LogText log(result.output);
    EXPECT_TRUE(log.linesWith("Failed to read channel data").empty()) << result.output;
    EXPECT_EQ(log.linesWith("of the input file lie past its end"),
              std::vector<std::string>{"[error] Frames 2 to 999 of the input file lie past its end "
                                       "(998 frames): they are written as zeros"});
    EXPECT_EQ(log.linesWith("[critical]"),
              std::vector<std::string>{"[critical] The input file is damaged: 998 of its 1000 "
                                       "frames could not be read whole; what could not be read "
                                       "was written as zeros"});
    const auto out = readBytes(dir / "out.fseq");
    ASSERT_EQ(out.size(), 28u + 1000u * 16u);
    EXPECT_TRUE(std::equal(out.begin() + 28, out.begin() + 60, b.data().begin() + 28));
    EXPECT_TRUE(std::all_of(out.begin() + 60, out.end(), [](uint8_t v) { return v == 0; }));
}

// A frame that the source's end cuts short is reported before the frames
// past the end, however the destination compresses: the frames before it
// are read by the compressing threads, this one is not. Frame 9 closes the
// first block of the compressed destinations.
TEST(SevrinClaimedFrames, FrameCutShortIsReportedBeforeTheMissingOnes) {
    TempDir dir;
    ByteBuilder b;
    b.text("PSEQ").u16(28).u8(0).u8(1).u16(28).u32(16).u32(30).u8(25).fill(9);
    b.bytes(noise(9 * 16 + 8, 5)); // frames 0 to 8, and half of frame 9
    b.writeTo(dir / "in.fseq");
    const std::vector<std::string> expected = {
        "[error] Frames 9 to 9 of the input file cannot be read whole (the file holds only part "
        "of them): what cannot be read is written as zeros",
        "[error] Frames 10 to 29 of the input file lie past its end (20 frames): they are "
        "written as zeros"};
    const std::vector<std::vector<std::string>> destinations = {
        {"-f", "2.2"}, {"-f", "2.0", "-c", "zlib"}, {"-f", "2.0", "-c", "none"}, {"-f", "1"}};
    for (const auto& destination : destinations) {
        // The order once depended on the threads: a few runs each.
        for (int run = 0; run < 3; ++run) {
            std::vector<std::string> args = {"-i", "in.fseq", "-o", "out.fseq"};
            args.insert(args.end(), destination.begin(), destination.end());
            auto result = Sevrin::run(dir.path(), args);
            ASSERT_EQ(result.exitStatus, 1) << result.output;
            LogText log(result.output);
            EXPECT_EQ(log.linesWith("[error]"), expected) << result.output;
        }
    }
}

// Where the destination's size is known before it is written (uncompressed
// frames), a destination that cannot fit is refused before a byte is
// written.
TEST(SevrinClaimedFrames, DestinationThatCannotFitIsRefused) {
    TempDir dir;
    SmallDisk disk(dir / "disk");
    if (!disk.mounted()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
    }
    ByteBuilder b; // 4096 frames of 1024 channels claimed: 4 MiB on a 512 KiB disk
    b.text("PSEQ").u16(28).u8(0).u8(1).u16(28).u32(1024).u32(4096).u8(25).fill(9);
    b.writeTo(dir / "in.fseq");
    for (const std::string version : {"1", "2.0"}) {
        auto result = Sevrin::run(
            dir.path(), {"-i", "in.fseq", "-o", "disk/out.fseq", "-f", version, "-c", "none"});
        EXPECT_EQ(result.exitStatus, 1) << result.output;
        const auto critical = LogText(result.output).linesWith("[critical]");
        ASSERT_EQ(critical.size(), 1u) << result.output;
        EXPECT_EQ(critical[0].rfind("[critical] Not enough free space for output file "
                                    "disk/out.fseq: it needs ",
                                    0),
                  0u)
            << critical[0];
        EXPECT_TRUE(namesIn(dir / "disk").empty());
    }
}

// A destination that fits the disk once, but not twice, is written: the room
// the library reserves for it when its header is written counts as its own
// when the free space is checked.
TEST(SevrinClaimedFrames, DestinationThatFitsOnlyOnceIsWritten) {
    TempDir dir;
    SmallDisk disk(dir / "disk", "3m"); // 2 MiB of frames
    if (!disk.mounted()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
    }
    writeSource(dir / "show.fseq", false);
    for (const std::string version : {"1", "2.0"}) {
        SCOPED_TRACE(version);
        auto result = Sevrin::run(
            dir.path(), {"-i", "show.fseq", "-o", "disk/out.fseq", "-f", version, "-c", "none"});
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        EXPECT_TRUE(LogText(result.output).linesWith("[critical]").empty()) << result.output;
        ASSERT_TRUE(fs::exists(dir / "disk" / "out.fseq"));
        EXPECT_GE(fs::file_size(dir / "disk" / "out.fseq"), uint64_t{kChannels} * kFrames);
        fs::remove(dir / "disk" / "out.fseq");
    }
}

// The room of a destination whose size is known is taken before its bytes
// are written, and it is the finished file's own: nothing stays taken
// beside it. A reservation the disk cannot give changes nothing: the bytes
// that fit are written as before. (A tmpfs gives its pages at once, so what
// is free tells what was taken.)
TEST(DestinationRoom, IsTakenBeforeTheBytesAndIsTheFinishedFilesOwn) {
    constexpr uint64_t kBytes = uint64_t{4} << 20;
    const uint64_t reservations[] = {kBytes, 4 * kBytes};
    for (const uint64_t reserved : reservations) {
        SCOPED_TRACE("reserved " + std::to_string(reserved));
        TempDir dir;
        SmallDisk disk(dir / "disk", "8m");
        if (!disk.mounted()) {
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
        }
        const auto available = [&dir] { return fs::space(dir / "disk").available; };
        const uint64_t empty = available();
        DestinationFile destination((dir / "disk" / "out.fseq").string());
        ASSERT_TRUE(destination.prepare());
        FileStream stream = destination.takeStream();
        stream.reserve(reserved);
        EXPECT_EQ(empty - available(), reserved <= empty ? reserved : 0);

        const auto bytes = noise(kBytes, 5);
        EXPECT_EQ(stream.write(bytes.data(), bytes.size()), bytes.size());
        ASSERT_TRUE(stream.close());
        ASSERT_TRUE(destination.commit());
        EXPECT_EQ(readBytes(dir / "disk" / "out.fseq"), bytes);
        EXPECT_EQ(empty - available(), kBytes);
    }
}

// A library user's uncompressed file takes its room when its header is
// written, as the converter's destination does; a file left unfinished gives
// back what it did not fill when it is closed.
TEST(DestinationRoom, LibraryFileTakesItsRoomAndGivesBackWhatItDidNotFill) {
    constexpr uint64_t kPage = 4096;
    const auto pages = [](uint64_t bytes) { return (bytes + kPage - 1) / kPage * kPage; };
    for (const bool finished : {true, false}) {
        SCOPED_TRACE(finished ? "finished" : "left unfinished");
        TempDir dir;
        SmallDisk disk(dir / "disk", "8m");
        if (!disk.mounted()) {
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
        }
        const auto taken = [&dir, empty = fs::space(dir / "disk").available] {
            return empty - fs::space(dir / "disk").available;
        };
        const fs::path path = dir / "disk" / "show.fseq";
        auto file = FSEQFile::createFSEQFile(path.string(), 2, CompressionType::none);
        ASSERT_TRUE(file);
        file->m_seqNumPeriods = 64;
        file->m_seqChannelCount = 65536; // 4 MiB of frames
        ASSERT_TRUE(file->writeHeader());
        const uint64_t size = file->knownSize().value_or(0);
        EXPECT_EQ(taken(), pages(size));

        const std::vector<uint8_t> frame(file->m_seqChannelCount, 0x5a);
        for (uint32_t f = 0; f < (finished ? 64u : 16u); ++f) {
            file->addFrame(f, frame.data());
        }
        if (finished) {
            file->finalize();
        }
        ASSERT_TRUE(file->close());
        EXPECT_EQ(fs::file_size(path),
                  finished ? size : 16 * frame.size() + (size - 64 * frame.size()));
        EXPECT_EQ(taken(), pages(fs::file_size(path)));
    }
}

// A library user's file whose header claims more than the disk holds: the
// reservation runs out of room, and ext4 keeps what it took until then past
// the file's end. The close gives that back too. (A tmpfs gives it back by
// itself, so the disk here is an ext4 image of its own.)
TEST(DestinationRoom, ReservationThatRanOutOfRoomIsGivenBackAtTheClose) {
    TempDir dir;
    const fs::path image = dir / "disk.img";
    const fs::path where = dir / "disk";
    fs::create_directory(where);
    std::ofstream(image).close();
    fs::resize_file(image, uint64_t{32} << 20);
    if (ChildProcess::run({"mkfs.ext4", "-q", "-F", image.string()}, dir.path()).exitStatus != 0 ||
        ChildProcess::run({"mount", "-o", "loop", image.string(), where.string()}, dir.path())
                .exitStatus != 0) {
        GTEST_SKIP() << "an ext4 image cannot be mounted here";
    }
    struct Unmount {
        fs::path where;
        ~Unmount() { ::umount2(where.c_str(), MNT_DETACH); }
    } unmount{where};
    const fs::path path = where / "show.fseq";
    auto file = FSEQFile::createFSEQFile(path.string(), 2, CompressionType::none);
    ASSERT_TRUE(file);
    file->m_seqNumPeriods = 64;
    file->m_seqChannelCount = 1 << 20; // 64 MiB of frames on a 32 MiB disk
    ASSERT_TRUE(file->writeHeader());
    const std::vector<uint8_t> frame(file->m_seqChannelCount, 0x5a);
    file->addFrame(0, frame.data());
    ASSERT_TRUE(file->close());
    file.reset();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The frame's MiB and the file system's own blocks for it, no more.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, fs::file_size(path) + (uint64_t{1} << 20));
}

// A file that is finished aside and then copied into (here: in a folder
// that takes no temporary file) is left intact when the copy cannot fit: the
// space is taken before its first byte is changed. Compressed, its size is
// only known once it is finished.
TEST(SevrinWriteFailure, CopyIntoAFullDiskLeavesTheFileIntact) {
    TempDir dir;
    SmallDisk disk(dir / "disk");
    if (!disk.mounted()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a folder the converter cannot write is made for another user";
    }
    fs::permissions(dir.path(), fs::perms(0755));
    writeSource(dir / "in.fseq", false);
    fs::permissions(dir / "in.fseq", fs::perms(0644));
    fs::create_directory(dir / "disk" / "locked");
    ByteBuilder old;
    old.text("PSEQ").u16(28).u8(0).u8(1).u16(28).u32(4).u32(1).u8(25).fill(9).u32(0x01020304);
    old.writeTo(dir / "disk" / "locked" / "out.fseq");
    fs::permissions(dir / "disk" / "locked" / "out.fseq", fs::perms(0666));
    fs::permissions(dir / "disk" / "locked", fs::perms(0555));
    fs::permissions(dir / "disk", fs::perms(0755));
    disk.fill();
    for (const char* compression : {"zstd", "none"}) {
        auto result = ChildProcess::run(
            Sevrin::command({"-i", "in.fseq", "-o", "disk/locked/out.fseq", "-c", compression},
                            Sevrin::unprivilegedPrefix()),
            dir.path());
        EXPECT_EQ(result.exitStatus, 1) << result.output;
        EXPECT_EQ(LogText(result.output).linesWith("[critical]").size(), 1u) << result.output;
        EXPECT_EQ(readBytes(dir / "disk" / "locked" / "out.fseq"), old.data());
    }
}

// A copy into an existing file (here: one with a second link) that fails
// part way gives back the room taken for it before its first byte: past the
// run, the disk holds the file's own bytes and nothing beyond its end. (A
// tmpfs gives its pages at once, so what is free tells what is taken.)
TEST(SevrinWriteFailure, CopyIntoAFileThatFailsGivesItsRoomBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded library must not come before the sanitizer's runtime";
#endif
    TempDir dir;
    SmallDisk disk(dir / "disk", "8m");
    if (!disk.mounted()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
    }
    const auto available = [&dir] { return fs::space(dir / "disk").available; };
    const uint64_t empty = available();
    writeSource(dir / "in.fseq", false);
    ByteBuilder old;
    old.text("PSEQ").u16(28).u8(0).u8(1).u16(28).u32(4).u32(1).u8(25).fill(9).u32(0x01020304);
    old.writeTo(dir / "disk" / "out.fseq");
    fs::create_hard_link(dir / "disk" / "out.fseq", dir / "disk" / "alias.fseq");
    auto result = ChildProcess::run(
        Sevrin::command({"-i", "in.fseq", "-o", "disk/out.fseq", "-c", "none"},
                        {"env", std::string("LD_PRELOAD=") + FAILING_POSITIONED_WRITE_PATH}),
        dir.path());
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    EXPECT_EQ(LogText(result.output).linesWith("[critical]").size(), 1u) << result.output;
    // The first piece of the copy was written; the whole file was reserved.
    const uint64_t size = fs::file_size(dir / "disk" / "out.fseq");
    EXPECT_LT(size, uint64_t{kChannels} * kFrames);
    EXPECT_EQ(empty - available(), (size + 4095) / 4096 * 4096);
}

// A file written over in place (here: one with a second link) that is sent
// SIGTERM in the middle of the copy ends whole, not half old and half new:
// the run ends by the signal once the file is complete.
TEST(SevrinWriteFailure, TerminationWhileWritingOverAFileWaitsForTheWholeFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded library must not come before the sanitizer's runtime";
#endif
    TempDir dir;
    constexpr uint32_t channels = 4096;
    constexpr uint32_t frames = 300; // more than one piece of the copy
    ByteBuilder source;
    source.text("PSEQ").u16(28).u8(0).u8(1).u16(28).u32(channels).u32(frames).u8(25).fill(9);
    source.bytes(noise(uint64_t{channels} * frames, 3)).writeTo(dir / "in.fseq");
    const std::vector<std::string> args = {"-i", "in.fseq", "-o", "out.fseq", "-c", "none"};
    ASSERT_EQ(Sevrin::run(dir.path(), args).exitStatus, 0);
    fs::rename(dir / "out.fseq", dir / "expected.fseq");
    ByteBuilder old;
    old.text("PSEQ").u16(28).u8(0).u8(1).u16(28).u32(4).u32(1).u8(25).fill(9).u32(0x01020304);
    old.writeTo(dir / "out.fseq");
    fs::create_hard_link(dir / "out.fseq", dir / "alias.fseq");
    auto result = ChildProcess::run(
        Sevrin::command(args, {"env", std::string("LD_PRELOAD=") + TERMINATING_WRITE_PATH}),
        dir.path());
    EXPECT_EQ(result.signal, SIGTERM) << result.output;
    EXPECT_EQ(readBytes(dir / "alias.fseq"), readBytes(dir / "expected.fseq"));
}

// A file that replaces an existing one reaches the disk before its name
// does; when the disk says it cannot, the old file stays and the run fails.
// A new file does not wait for the disk.
TEST(SevrinWriteFailure, ReplacingFileThatCannotReachTheDiskKeepsTheOldOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded library must not come before the sanitizer's runtime";
#endif
    TempDir dir;
    writeSource(dir / "in.fseq", false);
    ByteBuilder old;
    old.text("PSEQ").u16(28).u8(0).u8(1).u16(28).u32(4).u32(1).u8(25).fill(9).u32(0x01020304);
    old.writeTo(dir / "out.fseq");
    const std::vector<std::string> failingSync = {"env",
                                                  std::string("LD_PRELOAD=") + FAILING_SYNC_PATH};
    auto replacing = ChildProcess::run(
        Sevrin::command({"-i", "in.fseq", "-o", "out.fseq", "-c", "none"}, failingSync),
        dir.path());
    EXPECT_EQ(replacing.exitStatus, 1) << replacing.output;
    EXPECT_EQ(LogText(replacing.output).linesWith("[critical]"),
              std::vector<std::string>{
                  "[critical] Error replacing output file out.fseq: Input/output error"})
        << replacing.output;
    EXPECT_EQ(readBytes(dir / "out.fseq"), old.data());
    auto fresh = ChildProcess::run(
        Sevrin::command({"-i", "in.fseq", "-o", "new.fseq", "-c", "none"}, failingSync),
        dir.path());
    EXPECT_EQ(fresh.exitStatus, 0) << fresh.output;
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"in.fseq", "new.fseq", "out.fseq"}));
}

// Memory that runs out inside the writer: an allocation that throws there
// (the block of a 4,194,304-channel frame, asked for when the converter
// wants room for a frame, or when a sparse destination's frame is added) or
// a block whose compressed bytes find no memory (it is lost) fails the file
// instead of ending the program or giving a file with a hole, and nothing
// is left behind.
struct AllocationCase {
    std::string name;
    uint32_t channels;
    uint32_t frames;
    std::string limit;
    std::vector<std::string> options;
    std::string thrownWhile; // empty: nothing throws
};

void PrintTo(const AllocationCase& c, std::ostream* os) {
    *os << c.name;
}

class SevrinAllocationFailure : public testing::TestWithParam<AllocationCase> {};

TEST_P(SevrinAllocationFailure, FailsTheFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded library must not come before the sanitizer's runtime";
#endif
    const AllocationCase& c = GetParam();
    TempDir dir;
    ByteBuilder b; // a version-1 header of large frames, and no frames at all
    b.text("PSEQ").u16(28).u8(0).u8(1).u16(28).u32(c.channels).u32(c.frames).u8(25).fill(9);
    b.writeTo(dir / "in.fseq");
    std::vector<std::string> args = {"-i", "in.fseq", "-o", "out.fseq"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto result = ChildProcess::run(
        Sevrin::command(args,
                        {"env", std::string("LD_PRELOAD=") + FAILING_ALLOCATOR_PATH, c.limit}),
        dir.path());
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    EXPECT_EQ(LogText(result.output).linesWith("[critical]"),
              std::vector<std::string>{"[critical] Error writing output file: out.fseq"})
        << result.output;
    if (!c.thrownWhile.empty()) {
        EXPECT_EQ(LogText(result.output)
                      .linesWith("Error writing FSEQ file (out.fseq) while " + c.thrownWhile + ": ")
                      .size(),
                  1u)
            << result.output;
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"in.fseq"});
}

INSTANTIATE_TEST_SUITE_P(
    Writer, SevrinAllocationFailure,
    testing::Values(AllocationCase{"Exception",
                                   4194304,
                                   3,
                                   "FAIL_NEW_FROM=33554432",
                                   {"-c", "zstd"},
                                   "making room for a frame"},
                    AllocationCase{"ExceptionAddingASparseFrame",
                                   4194304,
                                   3,
                                   "FAIL_NEW_FROM=16777216",
                                   {"-c", "zlib", "-r", "1+100000", "-r", "200001+3000000"},
                                   "adding a frame"},
                    AllocationCase{
                        "LostBlock", 1048576, 12, "FAIL_MALLOC_FROM=1048576", {"-c", "zstd"}, ""}),
    [](const auto& info) { return info.param.name; });

} // namespace
