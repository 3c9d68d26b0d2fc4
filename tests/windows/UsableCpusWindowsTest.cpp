// Worker counts follow the processors of the process affinity mask.
#include "sequence_file/UsableCpus.h"

#include <gtest/gtest.h>
#include <windows.h>

using sequence_file::detail::UsableCpus;

namespace {

TEST(UsableCpusWindows, FollowTheProcessAffinityMask) {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    if ((system & (system - 1)) == 0) {
        GTEST_SKIP() << "one processor: nothing to narrow";
    }
    const DWORD_PTR lowest = system & (~system + 1);
    const DWORD_PTR lowestTwo = lowest | ((system & ~lowest) & (~(system & ~lowest) + 1));
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
    EXPECT_EQ(UsableCpus::count(), 1u);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowestTwo));
    EXPECT_EQ(UsableCpus::count(), 2u);
    SetProcessAffinityMask(GetCurrentProcess(), process);
}

} // namespace
