// Small damaged sources cost what their bytes can explain, whatever their
// headers claim: each case runs sevrin with its address space limited (so a
// claimed size that is still allocated fails the run instead of the machine)
// and then checks the largest resident size any child of the test reached.
#include "ByteBuilder.h"
#include "LogText.h"
#include "Sevrin.h"
#include "TempDir.h"

#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/resource.h>

namespace {

constexpr long kMemoryGoalKiB = 256 * 1024;

// A 1 MiB file with 3,600 extended headers, each pointing at the whole file.
void writeExtendedClaims(const std::filesystem::path& path) {
    constexpr uint32_t kHeaders = 3600;
    constexpr uint32_t kFileSize = 1 << 20;
    const uint16_t headerLength = 32 + 18 * kHeaders;
    ByteBuilder b;
    b.text("PSEQ").u16(headerLength).u8(2).u8(2).u16(32).u32(4).u32(0).u8(25).fill(5).u64(1);
    for (uint32_t i = 0; i < kHeaders; ++i) {
        b.edHeader("xx", 0, kFileSize);
    }
    b.padTo(kFileSize);
    b.writeTo(path);
}

// A sparse zstd file claiming 4,294,967,295 channels per frame, three
// frames and one stored range of 3 channels; its one block decodes to 9 bytes.
void writeClaimedChannels(const std::filesystem::path& path) {
    ByteBuilder block;
    block.u32(0xFD2FB528).u8(0x20).u8(9).u24((9 << 3) | 1).fill(9, 7);
    ByteBuilder b;
    b.text("PSEQ").u16(48).u8(0).u8(2).u16(32 + 8 + 6).u32(0xFFFFFFFF).u32(3).u8(25).u8(0);
    b.u8(1).u8(1).u8(1).u8(0).u64(1);
    b.u32(0).u32(static_cast<uint32_t>(block.size()));
    b.u24(10).u24(3).padTo(48).bytes(block.data());
    b.writeTo(path);
}

// A header alone, no frames, claiming 4,294,967,295 channels.
void writeHeaderAlone(const std::filesystem::path& path) {
    ByteBuilder b;
    b.text("PSEQ").u16(32).u8(0).u8(2).u16(32).u32(0xFFFFFFFF).u32(0).u8(25).fill(5).u64(1);
    b.writeTo(path);
}

// An ESEQ file of 100 channels whose stored range claims 4,294,967,295.
void writeClaimedRange(const std::filesystem::path& path) {
    ByteBuilder b;
    b.text("ESEQ").fill(4).u32(100).u32(1).u32(0xFFFFFFFF).fill(3 * 100);
    b.writeTo(path);
}

// A version-1 header claiming 4,294,967,295 frames of no channels.
void writeNoChannelFrames(const std::filesystem::path& path) {
    ByteBuilder b;
    b.text("PSEQ").u16(28).u8(0).u8(1).u16(28).u32(0).u32(0xFFFFFFFF).u8(25).fill(9);
    b.writeTo(path);
}

// A 400-byte version-1 file of 93 channels.
void writeSmallVersion1(const std::filesystem::path& path) {
    ByteBuilder b;
    b.text("PSEQ").u16(28).u8(0).u8(1).u16(28).u32(93).u32(4).u8(25).fill(9);
    b.padTo(400);
    b.writeTo(path);
}

struct CostCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> write;
    std::vector<std::string> args;
    int status;
    std::string line; // a line the run prints
};

void PrintTo(const CostCase& c, std::ostream* os) {
    *os << c.name;
}

// The command, with its address space limited to 1 GiB.
std::vector<std::string> limited(const std::vector<std::string>& args) {
    return Sevrin::command(args, {"bash", "-c", "ulimit -v 1048576; exec \"$0\" \"$@\""});
}

class SevrinCost : public testing::TestWithParam<CostCase> {};

TEST_P(SevrinCost, StaysWithinTheBytesOfTheSource) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit leaves the sanitizers no room";
#endif
    const CostCase& c = GetParam();
    TempDir dir;
    c.write(dir / "in.fseq");
    auto result = ChildProcess::run(limited(c.args), dir.path());
    EXPECT_EQ(result.exitStatus, c.status) << result.output;
    EXPECT_TRUE(LogText(result.output).contains(c.line)) << result.output;
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LE(usage.ru_maxrss, kMemoryGoalKiB);
}

const std::vector<std::string> kConvert{"-i", "in.fseq", "-o", "out.fseq", "-c", "none"};

INSTANTIATE_TEST_SUITE_P(
    Sources, SevrinCost,
    testing::Values(
        CostCase{"ExtendedClaimsReport",
                 writeExtendedClaims,
                 {"-i", "in.fseq", "-j"},
                 0,
                 "[error] VariableHeader 'xx' extended data of 1048576 bytes exceeds the 0 bytes "
                 "of the file not taken by earlier extended headers, keeping 0 bytes"},
        CostCase{"ExtendedClaimsConvert",
                 writeExtendedClaims,
                 {"-i", "in.fseq", "-o", "out.fseq", "-c", "none", "-f", "2.2"},
                 0,
                 "[debug] Setup for writing v2 FSEQ"},
        CostCase{"ClaimedChannelsReport",
                 writeClaimedChannels,
                 {"-i", "in.fseq", "-j"},
                 0,
                 R"({"Name": "in.fseq", "Version": "2.0", "ID": "1", "StepTime": 25, )"
                 R"("NumFrames": 3, "MaxChannel": 4294967295, "ChannelCount": 4294967295, )"
                 R"("Compression": "zstd", "SparseRanges": [{"Start": 10, "Length": 3}]})"},
        // Frames 1 and 2 lie beyond what the block decodes to.
        CostCase{"ClaimedChannelsConvert", writeClaimedChannels, kConvert, 1,
                 "[error] Frames 1 to 2 of the input file cannot be read whole (block 0 is cut "
                 "short): what cannot be read is written as zeros"},
        CostCase{"HeaderAloneConvert",
                 writeHeaderAlone,
                 {"-i", "in.fseq", "-o", "out.fseq", "-f", "1"},
                 0,
                 "[debug] Setup for writing v1 FSEQ"},
        CostCase{"NoChannelFramesConvert",
                 writeNoChannelFrames,
                 {"-i", "in.fseq", "-o", "out.fseq", "-f", "1"},
                 0,
                 "[debug] Setup for writing v1 FSEQ"},
        CostCase{"NoChannelFramesConvertVersion2", writeNoChannelFrames, kConvert, 0,
                 "[debug] Setup for writing v2 FSEQ"},
        CostCase{"ClaimedRangeConvert",
                 writeClaimedRange,
                 {"-i", "in.fseq", "-o", "out.fseq", "-n"},
                 1,
                 "[critical] Error reading frame 0 of the input file: its sparse ranges hold "
                 "4294967295 channels, more than the 100 channels a frame of it stores"},
        CostCase{"RangeEndPastSource",
                 writeSmallVersion1,
                 {"-i", "in.fseq", "-o", "out.fseq", "-f", "1", "-r", "2+4294967294"},
                 1,
                 "[critical] Failed to allocate a frame buffer of 4294967295 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// A pipe cannot be read at random: it is refused, not misread from byte 8.
TEST(SevrinCostPipe, SourceThatCannotBePositionedIsRefused) {
    TempDir dir;
    writeSmallVersion1(dir / "in.fseq");
    auto result =
        ChildProcess::run(Sevrin::command({"-i", "/dev/stdin", "-j"},
                                          {"bash", "-c", "exec \"$0\" \"$@\" < <(cat in.fseq)"}),
                          dir.path());
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    const LogText log(result.output);
    EXPECT_TRUE(log.containsInOrder(
        {"[error] Error pre-reading FSEQ file (/dev/stdin), it cannot be read at random (a pipe "
         "or a terminal?): give a regular file",
         "[critical] Error opening input file: /dev/stdin"}))
        << result.output;
}

} // namespace

namespace {

// A 58-byte dense zstd file whose header claims frames of many channels;
// its one block decodes to 9 bytes and the rest reads as zeros.
void writeClaimedWideFrames(const std::filesystem::path& path, uint32_t channels, uint32_t frames) {
    ByteBuilder block;
    block.u32(0xFD2FB528).u8(0x20).u8(9).u24((9 << 3) | 1).fill(9, 7);
    ByteBuilder b;
    b.text("PSEQ").u16(40).u8(0).u8(2).u16(40).u32(channels).u32(frames).u8(25).u8(0);
    b.u8(1).u8(1).u8(0).u8(0).u64(1);
    b.u32(0).u32(static_cast<uint32_t>(block.size())).bytes(block.data());
    b.writeTo(path);
}

constexpr long kCompressionMemoryGoalKiB = 700 * 1024;

class SevrinCompressionMemory : public testing::TestWithParam<int> {};

// Whatever the level, a conversion's peak memory stays within 700 MiB: the
// destination's frames are large, not the source, so this is the memory of
// writing them. Blocks of 100 MB are compressed whole on workers, for which
// zstd's compressor at the highest levels alone would take 641 MiB; blocks of
// 200 MB are streamed through zstd's own workers, whose compressors and jobs
// took 963 MiB at level 22.
TEST_P(SevrinCompressionMemory, StaysWithinTheGoalAtEveryLevel) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own memory would be measured";
#endif
    struct Claim {
        uint32_t channels;
        uint32_t frames;
    };
    for (const Claim claim : {Claim{50000000, 6}, Claim{100000000, 20}}) {
        SCOPED_TRACE(claim.channels);
        TempDir dir;
        writeClaimedWideFrames(dir / "in.fseq", claim.channels, claim.frames);
        const std::string level = std::to_string(GetParam());
        auto result = Sevrin::run(
            dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-n", "-c", "zstd", "-l", level});
        // Every frame is written, what the one block does not hold as zeros.
        EXPECT_EQ(result.exitStatus, 1) << result.output;
        EXPECT_TRUE(
            LogText(result.output)
                .contains("[critical] The input file is damaged: " + std::to_string(claim.frames) +
                          " of its " + std::to_string(claim.frames) +
                          " frames could not be read whole; what could "
                          "not be read was written as zeros"))
            << result.output;
    }
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LE(usage.ru_maxrss, kCompressionMemoryGoalKiB);
}

INSTANTIATE_TEST_SUITE_P(Levels, SevrinCompressionMemory, testing::Values(-25, 3, 19, 20, 22),
                         [](const auto& info) {
                             return (info.param < 0 ? "minus" : "") +
                                    std::to_string(std::abs(info.param));
                         });

} // namespace
