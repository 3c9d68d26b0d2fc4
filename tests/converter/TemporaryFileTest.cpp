#include "converter/TemporaryFile.h"

#include "TempDir.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>

#ifndef _WIN32

namespace {

volatile std::sig_atomic_t g_caught = 0;

extern "C" void countSignal(int) {
    g_caught = g_caught + 1;
}

} // namespace

// A program that embeds the library may have handlers of its own (a
// sanitizer's, a fuzzer's time limit): creating a temporary file must leave
// them in charge instead of ending the process on their signals.
TEST(TemporaryFile, HandlersAlreadyInPlaceStayInCharge) {
    struct sigaction own {};
    own.sa_handler = countSignal;
    sigemptyset(&own.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR2, &own, nullptr), 0);

    TempDir dir;
    TemporaryFile file;
    ASSERT_EQ(file.create(dir.path().string(), [](unsigned n) { return ".t" + std::to_string(n); }),
              0);
    std::raise(SIGUSR2);

    EXPECT_EQ(g_caught, 1);
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGUSR2, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, countSignal);
}

#endif
