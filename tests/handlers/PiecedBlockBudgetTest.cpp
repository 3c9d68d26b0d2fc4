// The budget of blocks compressed in pieces: a block is counted in only
// when its fixed bytes fit beside what the blocks in flight hold at that
// moment, outputs granted to the workers included.
#include "sequence_file/handlers/PiecedBlockBudget.h"

#include <future>
#include <gtest/gtest.h>

using sequence_file::detail::PiecedBlockBudget;

namespace {

constexpr uint64_t kBudget = 100;
constexpr uint64_t kReserve = 40;

TEST(PiecedBlockBudget, HandOverSeesTheOutputGrantedBeforeIt) {
    PiecedBlockBudget budget(kBudget, kReserve);
    ASSERT_TRUE(budget.handOver(0, 10));
    ASSERT_TRUE(budget.handOver(1, 10));
    // Block 2 would fit beside blocks 0 and 1 as they were handed over; a
    // worker grows block 1 first, and then it no longer does.
    ASSERT_TRUE(budget.grow(1, 30));
    EXPECT_FALSE(budget.handOver(2, 20));
    EXPECT_LE(budget.peakHeld() + kReserve, kBudget);
    // Once block 0 is written, block 1's output is what the reserve stands for.
    budget.written(0);
    EXPECT_TRUE(budget.handOver(2, 20));
    EXPECT_LE(budget.peakHeld(), kBudget);
}

TEST(PiecedBlockBudget, LaterBlockWaitsUntilTheOneBeforeIsWritten) {
    PiecedBlockBudget budget(kBudget, kReserve);
    ASSERT_TRUE(budget.handOver(0, 10));
    ASSERT_TRUE(budget.handOver(1, 10));
    ASSERT_TRUE(budget.grow(0, kReserve)); // the next block never waits
    auto later = std::async(std::launch::async, [&budget] { return budget.grow(1, 50); });
    EXPECT_EQ(later.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    budget.written(0);
    EXPECT_TRUE(later.get());
    EXPECT_LE(budget.peakHeld(), kBudget);
}

} // namespace
