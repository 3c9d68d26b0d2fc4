// When a version-2 header keeps its variable headers inline and when it
// moves the large ones behind the channel data: decided on the length the
// header would be stored with, rounded to 4.
#include "Fixtures.h"
#include "LogCapture.h"
#include "sequence_file/FSEQFile.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

struct MoveCase {
    const char* name;
    uint8_t minor;
    uint64_t inlineLength; // fixed header plus the one variable header, inline
    bool stored;
    uint64_t headerLength; // of the stored file
};

void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderMove : public testing::TestWithParam<MoveCase> {};

TEST_P(HeaderMove, DecidedOnTheRoundedLength) {
    const MoveCase& c = GetParam();
    auto file = FSEQFile::createFSEQFile("-memory-", 2, CompressionType::none);
    file->setMinorVersion(c.minor);
    file->m_seqChannelCount = 4;
    file->m_variableHeaders.push_back(variableHeader("zz", std::string(c.inlineLength - 36, 'z')));
    LogCapture log;
    ASSERT_EQ(file->writeHeader(), c.stored) << log.text();
    if (!c.stored) {
        return;
    }
    const auto& image = file->memoryImage();
    ASSERT_EQ(image.size(), c.headerLength);
    EXPECT_EQ(image[4] | (image[5] << 8), static_cast<int>(c.headerLength));
    const bool moved = c.headerLength < c.inlineLength;
    EXPECT_EQ(std::string(image.begin() + 34, image.begin() + 36), moved ? "ED" : "zz");
    EXPECT_TRUE(log.reports().empty()) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, HeaderMove,
    testing::Values(MoveCase{"Minor2LargestInline", 2, 65532, true, 65532},
                    MoveCase{"Minor2RoundsTo65536", 2, 65533, true, 52},
                    MoveCase{"Minor2RoundsTo65536Too", 2, 65534, true, 52},
                    MoveCase{"Minor2Reaches65535", 2, 65535, true, 52},
                    MoveCase{"Minor3RoundsTo65536", 3, 65534, true, 52},
                    // Minor version 1 never moves headers: the header cannot be stored.
                    MoveCase{"Minor1RoundsTo65536", 1, 65533, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
