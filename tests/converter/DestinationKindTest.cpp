#include "ChildProcess.h"
#include "LogText.h"
#include "SequenceFixture.h"
#include "Sevrin.h"
#include "TempDir.h"
#include "sequence_file/platform/NativeFile.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <vector>

using sequence_file::detail::NativeFile;

namespace fs = std::filesystem;

// What each kind of destination becomes, the same on every system: the
// program runs as a user without privileges where the tests have them, so
// that permissions bind it.
namespace {

struct DestinationKind {
    const char* name;
    // Makes what the destination names (old bytes "old"); returns the name.
    std::function<std::string(const TempDir&)> make;
    int exitStatus;
    // The line of a refused destination.
    const char* refusal;
    // Checks the folder afterwards; converted holds the expected bytes.
    std::function<void(const TempDir&, const std::string& converted)> check;
};

// Permission bits for the unprivileged run: the folder and its files open to
// it, a read-only file read-only for everybody.
void openUp(const TempDir& dir) {
    std::error_code ec;
    fs::permissions(dir.path(), fs::perms::all, ec);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            fs::permissions(entry.path(),
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read |
                                fs::perms::others_write,
                            ec);
        }
    }
}

std::vector<DestinationKind> destinationKinds() {
    return {
        {"NewFile", [](const TempDir&) { return std::string("out.fseq"); }, 0, "",
         [](const TempDir& dir, const std::string& converted) {
             EXPECT_EQ(dir.read("out.fseq"), converted);
         }},
        {"ExistingFile",
         [](const TempDir& dir) {
             dir.write("out.fseq", std::string("old"));
             return std::string("out.fseq");
         },
         0, "",
         [](const TempDir& dir, const std::string& converted) {
             EXPECT_EQ(dir.read("out.fseq"), converted);
         }},
        {"HardLink",
         [](const TempDir& dir) {
             dir.write("out.fseq", std::string("old"));
             fs::create_hard_link(dir / "out.fseq", dir / "other.fseq");
             return std::string("out.fseq");
         },
         0, "",
         [](const TempDir& dir, const std::string& converted) {
             // Copied into, so that the other name holds the new bytes too.
             EXPECT_EQ(dir.read("out.fseq"), converted);
             EXPECT_EQ(dir.read("other.fseq"), converted);
             NativeFile::Status status;
             EXPECT_EQ(NativeFile::statusOf(dir.path("out.fseq"), status), 0);
             EXPECT_EQ(status.links, 2u);
         }},
        {"ReadOnlyFile",
         [](const TempDir& dir) {
             dir.write("out.fseq", std::string("old"));
             return std::string("out.fseq");
         },
         1, "[error] Cannot write output file out.fseq: Permission denied",
         [](const TempDir& dir, const std::string&) { EXPECT_EQ(dir.read("out.fseq"), "old"); }},
        {"Folder",
         [](const TempDir& dir) {
             fs::create_directory(dir / "out.fseq");
             dir.write("out.fseq/kept.txt", std::string("kept"));
             return std::string("out.fseq");
         },
         1, "[error] Cannot write output file out.fseq: Is a directory",
         [](const TempDir& dir, const std::string&) {
             EXPECT_EQ(dir.entries("out.fseq"), std::vector<std::string>{"kept.txt"});
         }},
        {"InPlace", [](const TempDir&) { return std::string("in.fseq"); }, 0, "",
         [](const TempDir& dir, const std::string& converted) {
             EXPECT_EQ(dir.read("in.fseq"), converted);
         }},
    };
}

class DestinationKindTest : public testing::TestWithParam<DestinationKind> {};

TEST_P(DestinationKindTest, GivesTheSameOutcomeEverywhere) {
    const DestinationKind& kind = GetParam();
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", SequenceFixture::Spec{});
    ASSERT_EQ(Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "want.fseq", "-f", "1"}).exitStatus,
              0);
    const std::string converted = dir.read("want.fseq");
    fs::remove(dir / "want.fseq");
    const std::string destination = kind.make(dir);
    openUp(dir);
    if (std::string(kind.name) == "ReadOnlyFile") {
        fs::permissions(dir / destination,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    const auto result =
        ChildProcess::run(Sevrin::command({"-i", "in.fseq", "-o", destination, "-f", "1"},
                                          Sevrin::unprivilegedPrefix()),
                          dir.path());
    EXPECT_EQ(result.exitStatus, kind.exitStatus) << result.output;
    if (kind.exitStatus != 0) {
        // Refused before any frame is converted, with the reason.
        EXPECT_TRUE(LogText(result.output).contains(kind.refusal)) << result.output;
    }
    kind.check(dir, converted);
    // Nothing of the run is left beside the destination.
    for (const auto& name : dir.entries()) {
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DestinationKindTest, testing::ValuesIn(destinationKinds()),
                         [](const auto& info) { return std::string(info.param.name); });

// A link is written through to the file it names, and stays a link.
TEST(DestinationKind, SymbolicLinkIsWrittenThrough) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", SequenceFixture::Spec{});
    ASSERT_EQ(Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "want.fseq", "-f", "1"}).exitStatus,
              0);
    dir.write("target.fseq", std::string("old"));
    std::error_code ec;
    fs::create_symlink("target.fseq", dir / "link.fseq", ec);
    if (ec) {
        GTEST_SKIP() << "no symbolic link can be made here: " << ec.message();
    }
    const auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "link.fseq", "-f", "1"});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(fs::is_symlink(dir / "link.fseq"));
    EXPECT_EQ(dir.read("target.fseq"), dir.read("want.fseq"));
}

} // namespace
