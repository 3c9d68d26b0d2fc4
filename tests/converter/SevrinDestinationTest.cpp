#include "ByteBuilder.h"
#include "FileBytes.h"
#include "LogText.h"
#include "SequenceFixture.h"
#include "Sevrin.h"
#include "TempDir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The tests append the destination as the user gave it, so a report that names a temporary file
// does not match.
const std::string kWriteError = "[critical] Error writing output file: ";

// Called before and after a run: a converter that replaced the device with a regular file would
// make the second call return false.
bool isCharacterDevice(const fs::path& path) {
    return fs::is_character_file(path);
}

// Links are followed, so the result describes the target. The mask keeps the permission bits and
// drops the rest, which lets callers compare with octal values such as 0640.
unsigned modeOf(const fs::path& path) {
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

// The mask can be read only by setting it, so it is set to 0 and put back at once. It belongs to
// the whole process: a file created by another thread in between would get wider permissions.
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
        EXPECT_TRUE(LogText(result.output)
                        .contains("[critical] Not enough free space for output file /dev/full: " +
                                  std::string(std::strerror(ENOSPC))))
            << result.output;
    }
    EXPECT_TRUE(isCharacterDevice("/dev/full"));
}

// The null device is the integrity check: every frame is decoded, nothing
// is written to any file (none may grow past 64 KiB here, a quarter of the
// uncompressed destination; the log is captured in one), and the status
// says whether the source is whole.
TEST(SevrinDestination, NullDeviceChecksTheSourceAndWritesNoFile) {
    ASSERT_TRUE(isCharacterDevice("/dev/null"));
    TempDir dir;
    SequenceFixture::Spec spec;
    spec.frames = 400;
    SequenceFixture::write(dir / "whole.fseq", spec);
    SequenceFixture::write(dir / "cut.fseq", spec);
    std::filesystem::resize_file(dir / "cut.fseq",
                                 std::filesystem::file_size(dir / "cut.fseq") - 390 * 640 - 1);
    const auto noFileGrows = Sevrin::fileSizeLimitPrefix(64);
    for (const char* compression : {"zstd", "none"}) {
        auto whole = ChildProcess::run(
            Sevrin::command({"-i", "whole.fseq", "-o", "/dev/null", "-c", compression},
                            noFileGrows),
            dir.path());
        EXPECT_EQ(whole.exitStatus, 0) << whole.output;
        EXPECT_TRUE(LogText(whole.output).linesWith("[error]").empty()) << whole.output;

        auto cut = ChildProcess::run(
            Sevrin::command({"-i", "cut.fseq", "-o", "/dev/null", "-c", compression}, noFileGrows),
            dir.path());
        EXPECT_EQ(cut.exitStatus, 1) << cut.output;
        const LogText log(cut.output);
        EXPECT_EQ(log.linesWith("[error]"),
                  (std::vector<std::string>{
                      "[error] Frames 9 to 9 of the input file cannot be read whole (the file "
                      "holds only part of them): what cannot be read is written as zeros",
                      "[error] Frames 10 to 399 of the input file lie past its end (390 frames): "
                      "they are written as zeros"}))
            << cut.output;
        EXPECT_EQ(log.linesWith("[critical]"),
                  std::vector<std::string>{"[critical] The input file is damaged: 391 of its 400 "
                                           "frames could not be read whole; what could not be "
                                           "read was written as zeros"})
            << cut.output;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"cut.fseq", "whole.fseq"}));
    EXPECT_TRUE(isCharacterDevice("/dev/null"));
}

// A terminal cannot be positioned: it gets the finished file, as a pipe
// does, whole and with status 0.
TEST(SevrinDestination, TerminalGetsTheFinishedFile) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", {});
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    // Raw, so that the bytes pass unchanged; the open end keeps it so.
    const int keep = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(keep, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(keep, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(keep, TCSANOW, &raw), 0);
    for (const char* compression : {"zstd", "none"}) {
        SCOPED_TRACE(compression);
        auto regular =
            Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-c", compression});
        ASSERT_EQ(regular.exitStatus, 0) << regular.output;
        const auto want = SequenceFixture::fileBytes(dir / "out.fseq");
        auto run = Sevrin::start(dir.path(), {"-i", "in.fseq", "-o", terminal, "-c", compression});
        std::vector<uint8_t> got;
        while (got.size() < want.size()) {
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, 10000) <= 0) {
                break;
            }
            uint8_t piece[4096];
            const ssize_t n = ::read(master, piece, sizeof piece);
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), piece, piece + n);
        }
        const auto result = run->wait();
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        EXPECT_EQ(got, want);
    }
    ::close(keep);
    ::close(master);
}

TEST(SevrinDestination, NewFileGetsTheUsualPermissions) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", {});
    auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-c", "none"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    // With a umask of 022 this is 0644. The unfinished file is open to its owner alone, as the
    // interruption tests check, so the usual bits have to be in place by the time the run ends.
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
    // Without write permission on the folder no name can be created in it. Root is not held back
    // by these bits, which is why the converter runs behind the unprivileged prefix.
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

// A destination that cannot be made is reported once, under the name the
// user gave, never under the name of a temporary file.
TEST(SevrinDestination, DestinationNotMadeIsReportedOnceByItsName) {
    // Each pair holds the options added after the source and the one reason the log must give. The
    // first fails on the version, the others on creating the file.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-o", "out.fseq", "-f", "3"},
         "[error] Error creating FSEQ file (out.fseq), unknown version 3"},
        {{"-o", "missing/out.fseq"},
         "[error] Cannot create output file missing/out.fseq: No such file or directory"},
        {{"-o", ""}, "[error] Cannot create output file : No such file or directory"},
    };
    for (const auto& [options, reason] : cases) {
        TempDir dir;
        SequenceFixture::write(dir / "in.fseq", {});
        std::vector<std::string> args = {"-i", "in.fseq"};
        args.insert(args.end(), options.begin(), options.end());
        auto result = Sevrin::run(dir.path(), args);
        EXPECT_EQ(result.exitStatus, 1) << result.output;
        LogText log(result.output);
        EXPECT_TRUE(log.contains(reason)) << result.output;
        // Comparing the whole list checks the text and the count together: a second critical line
        // fails the test even if the expected one is there.
        EXPECT_EQ(
            log.linesWith("[critical]"),
            std::vector<std::string>{"[critical] Failed to create FSEQ file (returned nullptr)!"})
            << result.output;
        EXPECT_TRUE(log.linesWith(".tmp").empty()) << result.output;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.fseq"});
    }
}

// An existing destination with contents of its own, to see it left alone.
std::vector<uint8_t> writeOldDestination(const fs::path& path) {
    // 16 channels and 3 frames differ from the 640 channels of the default source, so old and
    // converted contents cannot be mistaken for each other. The bytes are returned for comparison
    // after the run.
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
    EXPECT_TRUE(LogText(result.output)
                    .contains(kWriteError + "out.fseq: " + std::string(std::strerror(EFBIG))))
        << result.output;
    EXPECT_EQ(SequenceFixture::fileBytes(dir / "out.fseq"), before);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.fseq", "out.fseq"}));
}

// Source and destination are the same file, so writing into it directly could destroy frames that
// are still to be read. Comparing every frame afterwards shows that none was lost, and the mode
// 0640 must carry over to the result.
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
    // The target is relative to the folder of the link. The new contents must arrive in
    // shows/target.fseq, and the link itself must not be replaced by a regular file.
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
    // A temporary name of the form used in RemovesTemporariesOfEndedRuns adds a point, ".tmp-", a
    // process number and "-0", at least 9 bytes. Added to these 255 it would be too long, so the
    // full name cannot always be part of it.
    const std::string name = std::string(250, 'n') + ".fseq"; // 255 bytes, the most a name has
    auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", name, "-c", "none"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.fseq", name}));
    auto converted = SequenceFixture::open(dir / name);
    ASSERT_TRUE(converted);
    EXPECT_EQ(SequenceFixture::readFrame(*converted, 4), SequenceFixture::expectedFrame({}, 4));
}

// False for a file that cannot be opened as well as for wrong contents. The 640 channels tell a
// conversion of the default source from the 16 channels of writeOldDestination.
bool convertedToVersion1(const fs::path& path) {
    auto file = SequenceFixture::open(path);
    return file && file->m_seqVersionMajor == 1 && file->m_seqChannelCount == 640u;
}

// A failed stat gives 0, so two results say something about each other only when both paths exist.
ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// One kind of destination, how it is made, and what converting onto it
// must give.
struct DestinationKind {
    // Also becomes the name of the test, so it may hold only letters, digits and underscores.
    std::string name;
    bool needsRoot; // to make a file of another user
    // Runs the converter behind the unprivileged prefix, so that the permission bits set by make
    // take effect.
    bool unprivileged;
    int status;
    // Shown only when the exit status is wrong; the checks themselves are in check.
    std::string outcome;
    // Makes the destination in the folder and returns its name.
    std::function<std::string(const TempDir&)> make;
    // Receives the bytes the destination had after make and before the conversion. Kinds that
    // expect new contents ignore them.
    std::function<void(const TempDir&, const std::vector<uint8_t>& before)> check;
};

void PrintTo(const DestinationKind& kind, std::ostream* os) {
    *os << kind.name;
}

// The two flags behind each name are needsRoot and unprivileged, then comes the exit status. The
// list is built on the first call and kept, so the returned reference stays valid.
const std::vector<DestinationKind>& destinationKinds() {
    static const std::vector<DestinationKind> kinds = {
        {"ReadOnlyFileOfAnotherUser", true, true, 1,
         "refused, as opening it for writing would be; the file is untouched",
         [](const TempDir& dir) {
             // The test runs as root here, so the file belongs to root. The shared folder is open
             // to everyone and would allow a replacement by renaming, so the refusal has to come
             // from the bits of the file itself.
             writeOldDestination(dir / "shared" / "out.fseq");
             fs::permissions(dir / "shared" / "out.fseq", fs::perms(0444));
             return std::string("shared/out.fseq");
         },
         [](const TempDir& dir, const std::vector<uint8_t>& before) {
             EXPECT_EQ(SequenceFixture::fileBytes(dir / "shared" / "out.fseq"), before);
             EXPECT_EQ(dir.entries("shared"), std::vector<std::string>{"out.fseq"});
         }},
        {"HardLink", false, false, 0,
         "written into the existing file: every link shows the conversion",
         [](const TempDir& dir) {
             writeOldDestination(dir / "shared" / "out.fseq");
             // Both names now lead to one inode. Renaming a new file over out.fseq would leave
             // alias.fseq with the old contents, which is why the check reads the conversion
             // through the alias.
             fs::create_hard_link(dir / "shared" / "out.fseq", dir / "shared" / "alias.fseq");
             return std::string("shared/out.fseq");
         },
         [](const TempDir& dir, const std::vector<uint8_t>&) {
             EXPECT_TRUE(convertedToVersion1(dir / "shared" / "alias.fseq"));
             EXPECT_EQ(fs::hard_link_count(dir / "shared" / "out.fseq"), 2u);
             EXPECT_EQ(inodeOf(dir / "shared" / "out.fseq"),
                       inodeOf(dir / "shared" / "alias.fseq"));
         }},
        {"DanglingSymlink", false, false, 0, "the file the link names is created; the link stays",
         [](const TempDir& dir) {
             // The target does not exist and is relative to the shared folder, so the conversion
             // must create shared/new.fseq.
             fs::create_symlink("new.fseq", dir / "shared" / "link.fseq");
             return std::string("shared/link.fseq");
         },
         [](const TempDir& dir, const std::vector<uint8_t>&) {
             EXPECT_TRUE(fs::is_symlink(dir / "shared" / "link.fseq"));
             EXPECT_TRUE(convertedToVersion1(dir / "shared" / "new.fseq"));
         }},
        {"WritableFileInReadOnlyFolder", true, true, 0,
         "written into the existing file, as no temporary file can be made beside it",
         [](const TempDir& dir) {
             fs::create_directory(dir / "shared" / "locked");
             writeOldDestination(dir / "shared" / "locked" / "out.fseq");
             fs::permissions(dir / "shared" / "locked" / "out.fseq", fs::perms(0666));
             // The folder now refuses new names while the 0666 file in it still accepts writes.
             // That leaves writing in place as the only way for the unprivileged user.
             fs::permissions(dir / "shared" / "locked", fs::perms(0555));
             return std::string("shared/locked/out.fseq");
         },
         [](const TempDir& dir, const std::vector<uint8_t>&) {
             EXPECT_TRUE(convertedToVersion1(dir / "shared" / "locked" / "out.fseq"));
             EXPECT_EQ(dir.entries("shared/locked"), std::vector<std::string>{"out.fseq"});
         }},
        {"FileOfAnotherOwner", true, false, 0,
         "replaced, keeping its owner, group and permission bits",
         [](const TempDir& dir) {
             writeOldDestination(dir / "shared" / "out.fseq");
             // The converter itself runs as root, so a replacement file would belong to root
             // unless owner and group are carried over. EXPECT is used because ASSERT returns
             // without a value, which a lambda that returns a string cannot do.
             EXPECT_EQ(::chown((dir / "shared" / "out.fseq").c_str(), 65534, 65534), 0);
             fs::permissions(dir / "shared" / "out.fseq", fs::perms(0640));
             return std::string("shared/out.fseq");
         },
         [](const TempDir& dir, const std::vector<uint8_t>&) {
             struct stat st {};
             ASSERT_EQ(::stat((dir / "shared" / "out.fseq").c_str(), &st), 0);
             EXPECT_EQ(st.st_uid, 65534u);
             EXPECT_EQ(st.st_gid, 65534u);
             // st_mode also holds the file type: 0100640 for a regular file becomes 0640 under
             // this mask.
             EXPECT_EQ(st.st_mode & 07777, 0640u);
             EXPECT_TRUE(convertedToVersion1(dir / "shared" / "out.fseq"));
         }},
    };
    return kinds;
}

class SevrinDestinationKind : public testing::TestWithParam<DestinationKind> {};

TEST_P(SevrinDestinationKind, GivesItsOutcome) {
    const DestinationKind& kind = GetParam();
    if (kind.needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "making a file of another user needs root";
    }
    TempDir dir;
    // The unprivileged user reaches the folder and reads the source; the
    // shared folder is writable by everyone.
    fs::permissions(dir.path(), fs::perms(0755));
    SequenceFixture::write(dir / "in.fseq", {});
    fs::permissions(dir / "in.fseq", fs::perms(0644));
    fs::create_directory(dir / "shared");
    fs::permissions(dir / "shared", fs::perms(0777));
    // The order matters: make creates the destination, its bytes are recorded next, and only then
    // does the converter run.
    const std::string destination = kind.make(dir);
    const auto before = SequenceFixture::fileBytes(dir / destination);
    auto prefix = kind.unprivileged ? Sevrin::unprivilegedPrefix() : std::vector<std::string>{};
    auto result = ChildProcess::run(
        Sevrin::command({"-i", "in.fseq", "-o", destination, "-f", "1"}, prefix), dir.path());
    EXPECT_EQ(result.exitStatus, kind.status) << kind.outcome << "\n" << result.output;
    EXPECT_LE(LogText(result.output).linesWith("[critical]").size(), 1u) << result.output;
    kind.check(dir, before);
    // Deleting an entry needs write permission on its folder, so the locked folder is opened again
    // before the temporary folder goes.
    if (fs::exists(dir / "shared" / "locked")) {
        fs::permissions(dir / "shared" / "locked", fs::perms(0755));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SevrinDestinationKind, testing::ValuesIn(destinationKinds()),
                         [](const auto& info) { return info.param.name; });

// A pipe cannot be repositioned to fill in the block table and the offsets
// at its front: the file is finished aside and copied out, the same bytes
// as a regular file gets.
class SevrinPipeDestination : public testing::TestWithParam<std::string> {};

// Compares the bytes that come out of a pipe with those of a regular file made with the same
// options. The extended header of 300 bytes is included because its position is one of the offsets
// to be filled in.
TEST_P(SevrinPipeDestination, GetsTheBytesOfARegularFile) {
    TempDir dir;
    SequenceFixture::Spec spec;
    VariableHeader extended;
    extended.code[0] = 'x';
    extended.code[1] = 'x';
    extended.extendedData = true;
    extended.data.assign(300, 0x5A);
    spec.extraHeaders.push_back(extended);
    SequenceFixture::write(dir / "in.fseq", spec);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::vector<uint8_t> piped;
    // Opening a named pipe for writing waits for a reader, and Sevrin::run returns only when the
    // child has ended, so the reading needs a thread of its own.
    std::thread reader([&] { piped = readBytes(dir / "pipe"); });
    auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "pipe", "-c", GetParam()});
    // Joined before the first assertion: piped may be read only once the thread is done, and
    // leaving the test with a joinable thread would end the whole program.
    reader.join();
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    ASSERT_EQ(
        Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "file.fseq", "-c", GetParam()}).exitStatus,
        0);
    EXPECT_EQ(piped, SequenceFixture::fileBytes(dir / "file.fseq"));
    EXPECT_TRUE(temporaryFiles(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Compressions, SevrinPipeDestination,
                         testing::Values("none", "zstd", "zlib"),
                         [](const auto& info) { return info.param; });

// sevrin ... | head: the log's reader is gone, the conversion still writes
// its file.
// A pipe whose reader stops reading must not keep the converter from
// ending when it is asked to.
TEST(SevrinDestination, PipeThatIsNotReadLetsTheRunBeEnded) {
    TempDir dir;
    SequenceFixture::Spec spec;
    spec.frames = 200; // 128,000 bytes of frames, more than a pipe holds
    SequenceFixture::write(dir / "in.fseq", spec);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    auto child = Sevrin::start(dir.path(), {"-i", "in.fseq", "-o", "pipe", "-c", "none"});
    // This open waits until the converter has opened the pipe for writing. The descriptor stays
    // open until the child has ended, because closing it would turn the blocked write into a
    // broken pipe.
    const int reader = ::open((dir / "pipe").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    int unread = 0;
    // Polls for up to 1000 * 10 ms = 10 seconds until the unread bytes equal the capacity. From
    // then on the converter cannot write any more, and the signal meets it in a blocked write.
    for (int i = 0; i < 1000 && unread < capacity; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(::ioctl(reader, FIONREAD, &unread), 0);
    }
    ASSERT_EQ(unread, capacity) << "the converter never filled the pipe";
    child->sendSignal(SIGTERM);
    for (int i = 0; i < 1000 && child->running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Ends a child that did not react within another 10 seconds, so that wait returns. The signal
    // is then SIGKILL and the check below fails instead of hanging.
    if (child->running()) {
        child->sendSignal(SIGKILL);
    }
    EXPECT_EQ(child->wait().signal, SIGTERM);
    ::close(reader);
}

TEST(SevrinDestination, ClosedStandardOutputDoesNotStopTheConversion) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", {});
    const auto argv = Sevrin::command({"-i", "in.fseq", "-o", "out.fseq", "-f", "1"});
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The pipe is made after the fork, so the parent holds no end of it and closing ends[0] leaves
    // no reader at all. SIGPIPE goes back to its default because an ignored signal would stay
    // ignored across execv and hide the case under test. _exit leaves without running the clean-up
    // of the test process a second time.
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) {
            // execv takes pointers to non-const characters and needs a null pointer at the end.
            // The strings belong to argv, which was built before the fork and outlives the call.
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        int ends[2];
        if (::chdir(dir.path().c_str()) != 0 || ::pipe(ends) != 0) {
            ::_exit(127);
        }
        ::close(ends[0]); // nobody reads the output
        ::dup2(ends[1], 1);
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // WEXITSTATUS has a meaning only after a normal exit; -1 makes the comparison fail otherwise.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_TRUE(convertedToVersion1(dir / "out.fseq"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.fseq", "out.fseq"}));
}

// An uncompressed version-2 source whose frames are noise of its own seed,
// so that no two sources share a byte pattern.
void writeNoiseSource(const fs::path& path, uint32_t seed, uint32_t channels, uint32_t frames) {
    ByteBuilder b;
    b.text("PSEQ").u16(32).u8(0).u8(2).u16(32).u32(channels).u32(frames).u8(25);
    b.u8(0).u8(0).u8(0).u8(0).u8(0).u64(seed);
    std::vector<uint8_t> data(uint64_t{channels} * frames);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x);
    }
    b.bytes(data).writeTo(path);
}

// Runs that convert different sources onto one hard-linked file at once
// copy into it in turn: the file is one run's output exactly, whole. Each
// piece of the copies is slowed down, so that unordered copies would overlap.
TEST(SevrinDestination, ConcurrentCopiesIntoAHardLinkedFileNeverMix) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded library must not come before the sanitizer's runtime";
#endif
    constexpr int kRuns = 6;
    TempDir dir;
    std::vector<std::vector<uint8_t>> outputs;
    for (int i = 0; i < kRuns; ++i) {
        const std::string source = "in" + std::to_string(i) + ".fseq";
        // Sizes differ too: a longer file cut by a shorter one's copy shows.
        writeNoiseSource(dir / source, i + 1, 4000, 2000 - 100 * i);
        ASSERT_EQ(
            Sevrin::run(dir.path(), {"-i", source, "-o", "alone.fseq", "-c", "none"}).exitStatus,
            0);
        outputs.push_back(readBytes(dir / "alone.fseq"));
    }
    writeBytes(dir / "out.fseq", std::vector<uint8_t>(100, 7));
    fs::create_hard_link(dir / "out.fseq", dir / "alias.fseq");
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (int i = 0; i < kRuns; ++i) {
        const std::vector<std::string> args = {
            "-i", "in" + std::to_string(i) + ".fseq", "-o", "out.fseq", "-c", "none"};
        runs.push_back(std::make_unique<ChildProcess>(
            Sevrin::command(args, {"env", std::string("LD_PRELOAD=") + SLOW_POSITIONED_WRITE_PATH}),
            dir.path()));
    }
    for (auto& run : runs) {
        const auto result = run->wait();
        EXPECT_EQ(result.exitStatus, 0) << result.output;
    }
    const auto bytes = readBytes(dir / "alias.fseq");
    EXPECT_NE(std::find(outputs.begin(), outputs.end(), bytes), outputs.end())
        << bytes.size() << " bytes that are no run's output";
    EXPECT_EQ(fs::hard_link_count(dir / "out.fseq"), 2u);
}

// sevrin ... -o /dev/stdout | cat > x: the destination is standard output,
// so the log goes to standard error and the file holds the sequence alone,
// the same bytes a regular file gets.
TEST(SevrinDestination, StandardOutputAsDestinationGetsNoLog) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", {});
    const std::string sevrin = Sevrin::command({})[0];
    auto result = ChildProcess::run(
        {"sh", "-c", "'" + sevrin + "' -i in.fseq -o /dev/stdout 2>log.txt | cat > piped.fseq"},
        dir.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    ASSERT_EQ(Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "file.fseq"}).exitStatus, 0);
    EXPECT_EQ(SequenceFixture::fileBytes(dir / "piped.fseq"),
              SequenceFixture::fileBytes(dir / "file.fseq"));
    const auto log = readBytes(dir / "log.txt");
    EXPECT_FALSE(LogText(std::string(log.begin(), log.end())).linesWith("seqFilename").empty());
    // A device takes both: silenced, the null device stays silent.
    result = ChildProcess::run(
        {"sh", "-c", "'" + sevrin + "' -i in.fseq -o /dev/null >/dev/null 2>log.txt"}, dir.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(readBytes(dir / "log.txt").empty());
}

// A temporary file of an earlier run that no longer exists (where unnamed
// files are refused, SIGKILL leaves one) goes; one of a running process
// stays.
TEST(SevrinDestination, RemovesTemporariesOfEndedRuns) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", {});
    pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) {
        ::_exit(0);
    }
    // Until it is waited for, an ended child still occupies its process number. Only after this
    // call does the number stand for a process that no longer exists.
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    // With process 1234 this gives ".out.fseq.tmp-1234-0". Of the three names only this one
    // combines the right destination with an ended process: living carries the number of this
    // test, and other belongs to a different destination.
    const std::string stale = ".out.fseq.tmp-" + std::to_string(ended) + "-0";
    const std::string living = ".out.fseq.tmp-" + std::to_string(::getpid()) + "-0";
    const std::string other = ".other.fseq.tmp-" + std::to_string(ended) + "-0";
    for (const auto& name : {stale, living, other}) {
        dir.write(name, std::string("half"));
    }
    auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-f", "1"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_FALSE(dir.exists(stale));
    EXPECT_TRUE(dir.exists(living));
    EXPECT_TRUE(dir.exists(other));
}

// The file a running conversion writes: among its open files, the one in
// the folder that is not its source. Unnamed until complete, a temporary
// file is only found this way.
std::optional<fs::path> fileBeingWritten(pid_t pid, const fs::path& folder,
                                         const fs::path& source) {
    std::error_code ec;
    // Each entry of this folder is a link from a descriptor to its file. If the process is already
    // gone, ec is set and the loop does not start.
    fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(it->path(), linkError).string();
        // The descriptor may be closed between listing and reading its link, which linkError
        // covers. The prefix test also finds an unnamed file, since its link still begins with the
        // folder it was made in.
        if (!linkError && target.rfind(folder.string() + "/", 0) == 0 &&
            target != source.string() && target.find(".child-output") == std::string::npos) {
            // The path under /proc is returned and not the link target, because an unnamed file
            // cannot be reached by that target. Size and permissions can be read through the
            // descriptor path.
            return it->path();
        }
    }
    return std::nullopt;
}

// Starts a long conversion and waits until it is well under way; the
// permission bits of the file it writes go to perms.
std::unique_ptr<ChildProcess>
startLongConversion(const TempDir& dir, const std::vector<std::string>& prefix, fs::perms& perms) {
    SequenceFixture::Spec big;
    big.channels = 65536;
    big.frames = 2400; // about 150 MiB of frames
    big.mediaFile.clear();
    SequenceFixture::write(dir / "big.fseq", big);
    auto child = std::make_unique<ChildProcess>(
        Sevrin::command({"-i", "big.fseq", "-o", "out.fseq", "-c", "none"}, prefix), dir.path());
    bool underway = false;
    // Waits until more than 8 MiB of about 150 are written, which leaves most of the conversion
    // still to do when the caller sends its signal. It also stops if the child ends first.
    while (!underway && child->running()) {
        if (auto file = fileBeingWritten(child->pid(), dir.path(), dir / "big.fseq")) {
            std::error_code ec;
            underway = fs::file_size(*file, ec) > (8u << 20);
            perms = fs::status(*file, ec).permissions();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A null result means that the conversion ended too early, so callers must test it before they
    // send a signal.
    return underway ? std::move(child) : nullptr;
}

class SevrinInterrupted : public testing::TestWithParam<int> {};

// A signal in the middle of a long conversion: the temporary file goes, the
// existing destination stays as it was. Even SIGKILL, which no program can
// catch, leaves nothing: the file has no name until it is complete.
TEST_P(SevrinInterrupted, RemovesTheTemporaryFile) {
    TempDir dir;
    const auto before = writeOldDestination(dir / "out.fseq");
    // If no permissions were ever read, this value would remain and fail the comparison with owner
    // read and write below.
    fs::perms tempPerms = fs::perms::unknown;
    auto child = startLongConversion(dir, {}, tempPerms);
    ASSERT_TRUE(child) << "the conversion ended before it could be interrupted";
    // Half-written frames are nobody else's business.
    EXPECT_EQ(tempPerms & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
    child->sendSignal(GetParam());
    auto result = child->wait();
    // The child must end by the very signal it was sent. Cleaning up and then leaving with an
    // ordinary exit status would not pass.
    EXPECT_EQ(result.signal, GetParam()) << result.output;
    EXPECT_TRUE(temporaryFiles(dir).empty());
    EXPECT_EQ(SequenceFixture::fileBytes(dir / "out.fseq"), before);
}

// sigabbrev_np gives the name without its prefix, such as TERM for SIGTERM, which is valid in a
// test name.
INSTANTIATE_TEST_SUITE_P(Signals, SevrinInterrupted,
                         testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT, SIGKILL),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// nohup: a hang-up that was ignored when the conversion started stays
// ignored, and the conversion completes.
TEST(SevrinDestination, IgnoredHangUpStaysIgnored) {
    TempDir dir;
    writeOldDestination(dir / "out.fseq");
    fs::perms perms = fs::perms::unknown;
    // An ignored signal stays ignored across exec, which is how the trap reaches the converter.
    // exec also keeps the process number, so the signal goes to the converter and not to a waiting
    // shell.
    auto child = startLongConversion(dir, {"bash", "-c", "trap '' HUP; exec \"$0\" \"$@\""}, perms);
    ASSERT_TRUE(child) << "the conversion ended before it could be interrupted";
    child->sendSignal(SIGHUP);
    auto result = child->wait();
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    auto converted = SequenceFixture::open(dir / "out.fseq");
    ASSERT_TRUE(converted);
    // The old destination had 16 channels, so 65536 shows that the finished conversion took its
    // place.
    EXPECT_EQ(converted->m_seqChannelCount, 65536u);
}

} // namespace
