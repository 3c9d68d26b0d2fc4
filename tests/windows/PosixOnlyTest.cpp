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

TEST(PosixOnly, UsableCpusTest) {
    GTEST_SKIP() << "tests/handlers/UsableCpusTest.cpp narrows a forked child's processors; "
                    "tests/windows/UsableCpusWindowsTest.cpp covers the process affinity mask";
}

TEST(PosixOnly, SeqgenTest) {
    GTEST_SKIP() << "tests/handlers/SeqgenTest.cpp runs seqgen through fork and waitpid";
}

TEST(PosixOnly, DamagedHeaderTest) {
    GTEST_SKIP() << "tests/handlers/DamagedHeaderTest.cpp measures the heap with glibc's mallinfo2";
}

TEST(PosixOnly, InteropTest) {
    GTEST_SKIP() << "tests/handlers/InteropTest.cpp decodes with the Linux zstd and python3 "
                    "programs";
}

// Measured: a loop of std::latch count_down and wait between two threads
// stops for good within 2000 rounds under Wine with this MinGW libstdc++.
// The worker pool itself uses condition variables only, and the converter
// tests run it under Wine.
TEST(ToolchainLimit, WorkerPoolTest) {
    GTEST_SKIP() << "tests/handlers/WorkerPoolTest.cpp synchronises through std::latch, which "
                    "hangs in this MinGW build";
}

} // namespace
