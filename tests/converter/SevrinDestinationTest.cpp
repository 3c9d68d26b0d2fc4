#include "LogText.h"
#include "SequenceFixture.h"
#include "Sevrin.h"
#include "TempDir.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string kWriteError = "[critical] Error writing output file: ";

bool isCharacterDevice(const fs::path& path) {
    return fs::is_character_file(path);
}

unsigned modeOf(const fs::path& path) {
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

unsigned currentUmask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Temporary files are named after the destination and begin with a point.
std::vector<std::string> temporaryFiles(const TempDir& dir, const std::string& sub = {}) {
    std::vector<std::string> found;
    for (const auto& name : dir.entries(sub)) {
        if (name.find(".tmp") != std::string::npos) {
            found.push_back(name);
        }
    }
    return found;
}

TEST(SevrinDestination, FullDeviceIsAWriteError) {
    ASSERT_TRUE(isCharacterDevice("/dev/full"));
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", {});
    for (const std::string version : {"1", "2.0"}) {
        auto result = Sevrin::run(
            dir.path(), {"-i", "in.fseq", "-o", "/dev/full", "-f", version, "-c", "none"});
        EXPECT_EQ(result.exitStatus, 1) << result.output;
        EXPECT_TRUE(LogText(result.output).contains(kWriteError + "/dev/full")) << result.output;
    }
    EXPECT_TRUE(isCharacterDevice("/dev/full"));
}

TEST(SevrinDestination, NullDeviceIsWrittenAndStaysADevice) {
    ASSERT_TRUE(isCharacterDevice("/dev/null"));
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", {});
    auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "/dev/null", "-c", "none"});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(isCharacterDevice("/dev/null"));
}

TEST(SevrinDestination, NewFileGetsTheUsualPermissions) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", {});
    auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-c", "none"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(modeOf(dir / "out.fseq"), 0666u & ~currentUmask());
    EXPECT_TRUE(temporaryFiles(dir).empty());
}

TEST(SevrinDestination, FolderThatCannotBeWrittenKeepsNothing) {
    TempDir dir;
    // The unprivileged user must reach the folder and read the source.
    fs::permissions(dir.path(), fs::perms(0755));
    SequenceFixture::write(dir / "in.fseq", {});
    fs::permissions(dir / "in.fseq", fs::perms(0644));
    fs::create_directory(dir / "locked");
    fs::permissions(dir / "locked", fs::perms(0555));
    auto result =
        ChildProcess::run(Sevrin::command({"-i", "in.fseq", "-o", "locked/out.fseq", "-c", "none"},
                                          Sevrin::unprivilegedPrefix()),
                          dir.path());
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    LogText log(result.output);
    EXPECT_FALSE(log.linesWith("[critical]").empty()) << result.output;
    EXPECT_TRUE(dir.entries("locked").empty());
}

TEST(SevrinDestination, FolderThatDoesNotExist) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", {});
    auto result =
        Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "missing/out.fseq", "-c", "none"});
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    EXPECT_TRUE(LogText(result.output)
                    .contains("[critical] Failed to create FSEQ file (returned nullptr)!"))
        << result.output;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.fseq"});
}

// An existing destination with contents of its own, to see it left alone.
std::vector<uint8_t> writeOldDestination(const fs::path& path) {
    SequenceFixture::Spec old;
    old.channels = 16;
    old.frames = 3;
    old.id = 7;
    SequenceFixture::write(path, old);
    return SequenceFixture::fileBytes(path);
}

TEST(SevrinDestination, WriteFailureMidwayLeavesTheOldDestination) {
    TempDir dir;
    SequenceFixture::Spec big;
    big.frames = 100; // 64 000 bytes of frames, beyond the limit below
    SequenceFixture::write(dir / "in.fseq", big);
    const auto before = writeOldDestination(dir / "out.fseq");
    auto result =
        ChildProcess::run(Sevrin::command({"-i", "in.fseq", "-o", "out.fseq", "-c", "none"},
                                          Sevrin::fileSizeLimitPrefix(16)),
                          dir.path());
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    EXPECT_TRUE(LogText(result.output).contains(kWriteError + "out.fseq")) << result.output;
    EXPECT_EQ(SequenceFixture::fileBytes(dir / "out.fseq"), before);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.fseq", "out.fseq"}));
}

TEST(SevrinDestination, ConvertsAFileOntoItself) {
    TempDir dir;
    SequenceFixture::Spec spec;
    SequenceFixture::write(dir / "a.fseq", spec);
    fs::permissions(dir / "a.fseq", fs::perms(0640));
    auto result = Sevrin::run(dir.path(), {"-i", "a.fseq", "-o", "a.fseq", "-f", "1"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.fseq"});
    EXPECT_EQ(modeOf(dir / "a.fseq"), 0640u);
    auto converted = SequenceFixture::open(dir / "a.fseq");
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->m_seqVersionMajor, 1);
    ASSERT_EQ(converted->m_seqNumPeriods, spec.frames);
    for (uint32_t f = 0; f < spec.frames; ++f) {
        EXPECT_EQ(SequenceFixture::readFrame(*converted, f),
                  SequenceFixture::expectedFrame(spec, f))
            << "frame " << f;
    }
}

TEST(SevrinDestination, LinkIsFollowedAndKept) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", {});
    fs::create_directory(dir / "shows");
    writeOldDestination(dir / "shows" / "target.fseq");
    fs::create_symlink("shows/target.fseq", dir / "link.fseq");
    auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "link.fseq", "-f", "1"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(fs::is_symlink(dir / "link.fseq"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.fseq", "link.fseq", "shows"}));
    EXPECT_EQ(dir.entries("shows"), std::vector<std::string>{"target.fseq"});
    auto converted = SequenceFixture::open(dir / "shows" / "target.fseq");
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->m_seqVersionMajor, 1);
    EXPECT_EQ(converted->m_seqChannelCount, 640u);
}

TEST(SevrinDestination, LongestNameIsWritten) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", {});
    const std::string name = std::string(250, 'n') + ".fseq"; // 255 bytes, the most a name has
    auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", name, "-c", "none"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.fseq", name}));
    auto converted = SequenceFixture::open(dir / name);
    ASSERT_TRUE(converted);
    EXPECT_EQ(SequenceFixture::readFrame(*converted, 4), SequenceFixture::expectedFrame({}, 4));
}

class SevrinInterrupted : public testing::TestWithParam<int> {};

// A signal in the middle of a long conversion: the temporary file goes, the
// existing destination stays as it was.
TEST_P(SevrinInterrupted, RemovesTheTemporaryFile) {
    TempDir dir;
    SequenceFixture::Spec big;
    big.channels = 65536;
    big.frames = 2400; // about 150 MiB of frames
    big.mediaFile.clear();
    SequenceFixture::write(dir / "big.fseq", big);
    const auto before = writeOldDestination(dir / "out.fseq");

    auto child = Sevrin::start(dir.path(), {"-i", "big.fseq", "-o", "out.fseq", "-c", "none"});
    // Wait until the conversion is well under way in its temporary file.
    bool underway = false;
    fs::perms tempPerms = fs::perms::unknown;
    while (!underway && child->running()) {
        for (const auto& name : temporaryFiles(dir)) {
            std::error_code ec;
            underway = underway || fs::file_size(dir / name, ec) > (8u << 20);
            tempPerms = fs::status(dir / name, ec).permissions();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(underway) << "the conversion ended before it could be interrupted";
    // Half-written frames are nobody else's business.
    EXPECT_EQ(tempPerms & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
    child->sendSignal(GetParam());
    auto result = child->wait();
    EXPECT_EQ(result.signal, GetParam()) << result.output;
    EXPECT_TRUE(temporaryFiles(dir).empty());
    EXPECT_EQ(SequenceFixture::fileBytes(dir / "out.fseq"), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, SevrinInterrupted, testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM ? "Term" : "Int");
                         });

} // namespace
