#include "sequence_file/FrameDamage.h"

#include <gtest/gtest.h>
#include <ostream>
#include <thread>

using sequence_file::detail::FrameDamage;

namespace {

using Stretches = std::vector<FrameDamage::Stretch>;

struct Add {
    uint32_t first;
    uint32_t count;
    std::string cause;
};

struct DamageCase {
    const char* name;
    std::vector<Add> adds;
    Stretches stretches;
    uint64_t frames;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameDamageTable : public testing::TestWithParam<DamageCase> {};

TEST_P(FrameDamageTable, GathersStretches) {
    const auto& c = GetParam();
    FrameDamage damage;
    for (const auto& add : c.adds) {
        damage.add(add.first, add.count, add.cause);
    }
    EXPECT_EQ(damage.stretches(), c.stretches);
    EXPECT_EQ(damage.frameCount(), c.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameDamageTable,
    testing::Values(
        DamageCase{
            "FrameByFrameIsOneStretch", {{4, 1, "a"}, {5, 1, "a"}, {6, 1, "a"}}, {{4, 6, "a"}}, 3},
        DamageCase{"OtherCauseIsAnotherStretch",
                   {{4, 2, "a"}, {6, 2, "b"}},
                   {{4, 5, "a"}, {6, 7, "b"}},
                   4},
        DamageCase{
            "GapKeepsStretchesApart", {{1, 1, "a"}, {3, 1, "a"}}, {{1, 1, "a"}, {3, 3, "a"}}, 2},
        DamageCase{
            "FillingTheGapJoinsThem", {{1, 1, "a"}, {3, 1, "a"}, {2, 1, "a"}}, {{1, 3, "a"}}, 3},
        DamageCase{"FrameAddedAgainKeepsItsFirstCause",
                   {{10, 5, "a"}, {8, 10, "b"}},
                   {{8, 9, "b"}, {10, 14, "a"}, {15, 17, "b"}},
                   10},
        DamageCase{"SameFramesTwiceCountOnce", {{0, 3, "a"}, {0, 3, "a"}}, {{0, 2, "a"}}, 3},
        DamageCase{"LastFrameOfTheFormat",
                   {{4294967290u, 100, "a"}},
                   {{4294967290u, 4294967295u, "a"}},
                   6},
        DamageCase{"NoFrames", {{7, 0, "a"}}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Compressing workers add the frames they read at once.
TEST(FrameDamage, ThreadsAddAtOnce) {
    FrameDamage damage;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([&damage, t] {
            for (uint32_t f = 0; f < 1000; ++f) {
                damage.add(f * 4 + t, 1, "a");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(damage.stretches(), (Stretches{{0, 3999, "a"}}));
}

} // namespace
