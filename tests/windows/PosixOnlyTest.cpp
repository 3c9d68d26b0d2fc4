// The test files that need POSIX facilities are not built for Windows; each
// shows up in the Windows run as skipped, with what it needs.
#include <gtest/gtest.h>

namespace {

TEST(PosixOnly, FileStreamTest) {
    GTEST_SKIP() << "tests/sequence_file/FileStreamTest.cpp needs /dev/full and pipes";
}

TEST(PosixOnly, CostTest) {
    GTEST_SKIP() << "tests/sequence_file/CostTest.cpp reads a source from a pipe";
}

TEST(PosixOnly, SevrinDestinationTest) {
    GTEST_SKIP() << "tests/converter/SevrinDestinationTest.cpp needs /dev/full, setpriv, "
                    "file-size limits and signals; tests/windows covers the Windows forms";
}

TEST(PosixOnly, SevrinCostTest) {
    GTEST_SKIP() << "tests/converter/SevrinCostTest.cpp needs rlimits and a pipe as source";
}

TEST(PosixOnly, SevrinWriteFailureTest) {
    GTEST_SKIP() << "tests/converter/SevrinWriteFailureTest.cpp needs /dev/full and a tmpfs mount";
}

} // namespace
