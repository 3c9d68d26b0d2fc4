// Inputs the fuzzers once found a fault with, replayed through the fuzz
// driver this program is linked with, the way libFuzzer runs it. Memory
// faults show under the sanitizer builds, which run this test too; crashes,
// hangs and descriptors left open show in every build.
#include "FileBytes.h"
#include "ProcessState.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

// File names only, so the listed test labels do not depend on the checkout's place.
std::vector<std::string> inputs() {
    std::vector<std::string> found;
    if (fs::is_directory(FUZZ_REPLAY_INPUTS)) {
        for (const auto& entry : fs::directory_iterator(FUZZ_REPLAY_INPUTS)) {
            found.push_back(entry.path().filename().string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The drivers may print, or point standard output elsewhere; the test's own
// report must still reach the terminal.
class QuietStdout {
  public:
    QuietStdout() : m_saved(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (m_saved >= 0) {
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

  private:
    int m_saved;
};

class FuzzReplay : public testing::TestWithParam<std::string> {
  protected:
    static void SetUpTestSuite() {
        QuietStdout quiet;
        int argc = 0;
        char** argv = nullptr;
        ASSERT_EQ(LLVMFuzzerInitialize(&argc, &argv), 0);
    }
};

TEST_P(FuzzReplay, RunsCleanly) {
    const std::vector<uint8_t> bytes = readBytes(fs::path(FUZZ_REPLAY_INPUTS) / GetParam());
    const size_t descriptors = openDescriptors();
    int result = -1;
    {
        QuietStdout quiet;
        result = LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(openDescriptors(), descriptors);
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzReplay);

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzReplay, testing::ValuesIn(inputs()), [](const auto& info) {
    std::string name = fs::path(info.param).stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
});

} // namespace
