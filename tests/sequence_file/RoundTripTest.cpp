// Files written through the library and read back frame by frame.
#include "Fixtures.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "sequence_file/FSEQFile.h"
#include "sequence_file/V2FSEQFile.h"

#include <gtest/gtest.h>

namespace {

// Builds n ranges of equal length whose starts are step apart: spaced(300, 10, 3) runs from (0, 3)
// to (2990, 3).
ChannelRangeList spaced(uint32_t n, uint32_t step, uint32_t count) {
    ChannelRangeList out;
    for (uint32_t i = 0; i < n; ++i) {
        out.emplace_back(step * i, count);
    }
    return out;
}

struct Layout {
    std::string name;
    int version;
    int minor;
    uint32_t channels; // the full channel space of the frames handed over
    uint32_t frames;
    ChannelRangeList ranges;
    std::vector<VariableHeader> headers;
    bool rangesMerged = false; // more than 255 below minor 3
};

// True only if one single range covers the whole span; a span that crosses two adjacent ranges
// gives false. The sums use 64 bits so that the end of a range cannot wrap.
bool inside(const ChannelRangeList& ranges, uint64_t first, uint64_t count) {
    for (const auto& [s, n] : ranges) {
        if (s <= first && first + count <= static_cast<uint64_t>(s) + n) {
            return true;
        }
    }
    return false;
}

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Layout& l, std::ostream* out) {
    *out << l.name;
}

class RoundTrip : public ::testing::TestWithParam<Layout> {};

TEST_P(RoundTrip, FramesComeBackAsWritten) {
    const Layout& l = GetParam();
    TempDir dir;
    const auto path = dir.path("out.fseq");
    {
        auto out = FSEQFile::createFSEQFile(path, l.version, CompressionType::none);
        ASSERT_NE(out, nullptr);
        out->setMinorVersion(static_cast<uint8_t>(l.minor));
        if (auto* v2 = dynamic_cast<V2FSEQFile*>(out.get())) {
            v2->m_sparseRanges = l.ranges;
        }
        out->m_seqChannelCount = l.channels;
        out->m_seqNumPeriods = l.frames;
        out->m_seqStepTime = 33;
        out->m_seqId = 4242;
        out->m_variableHeaders = l.headers;
        ASSERT_TRUE(out->writeHeader());
        for (uint32_t f = 0; f < l.frames; ++f) {
            out->addFrame(f, patternFrame(f, l.channels).data());
        }
        out->finalize();
        EXPECT_TRUE(out->close());
    }
    LogCapture log;
    auto in = FSEQFile::openFSEQFile(path);
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(log.reports().empty()) << ::testing::PrintToString(log.reports());
    EXPECT_EQ(in->m_seqVersionMajor, l.version);
    EXPECT_EQ(in->m_seqNumPeriods, l.frames);
    EXPECT_EQ(in->m_seqStepTime, 33u);
    EXPECT_EQ(in->channelDataOffset() % 4, 0u);
    ASSERT_EQ(in->m_variableHeaders.size(), l.headers.size());
    for (size_t i = 0; i < l.headers.size(); ++i) {
        EXPECT_EQ(std::string(in->m_variableHeaders[i].code, 2), std::string(l.headers[i].code, 2));
        EXPECT_EQ(in->m_variableHeaders[i].data, l.headers[i].data);
    }
    ChannelRangeList stored;
    if (auto* v2 = dynamic_cast<V2FSEQFile*>(in.get())) {
        EXPECT_EQ(v2->m_seqId, 4242u);
        stored = v2->m_sparseRanges;
        if (l.rangesMerged) {
            EXPECT_EQ(stored.size(), 255u);
            for (const auto& [first, count] : l.ranges) {
                EXPECT_TRUE(inside(stored, first, count)) << first;
            }
        } else {
            EXPECT_EQ(stored, l.ranges);
        }
    }
    EXPECT_EQ(in->getMaxChannel(),
              stored.empty() ? l.channels : stored.back().first + stored.back().second);
    std::vector<uint8_t> buffer(l.channels);
    for (uint32_t f = 0; f < l.frames; ++f) {
        auto frame = in->getFrame(f);
        ASSERT_NE(frame, nullptr) << f;
        std::fill(buffer.begin(), buffer.end(), 0);
        ASSERT_TRUE(frame->readFrame(buffer.data(), l.channels)) << f;
        for (uint32_t c = 0; c < l.channels; ++c) {
            const bool kept = stored.empty() || inside(stored, c, 1);
            ASSERT_EQ(buffer[c], kept ? patternByte(f, c) : 0) << "frame " << f << " channel " << c;
        }
    }
    EXPECT_EQ(in->getFrame(l.frames), nullptr);
    EXPECT_TRUE(log.reports().empty()) << ::testing::PrintToString(log.reports());
}

std::vector<Layout> layouts() {
    // The explicit length keeps the terminating zero in the data.
    const auto mf = variableHeader("mf", std::string("round trip\0", 11));
    const auto sp = variableHeader("sp", std::string("tests\0", 6));
    return {
        {"Version1", 1, 0, 37, 5, {}, {mf, sp}},
        {"Version2Dense", 2, 0, 37, 5, {}, {mf, sp}},
        {"Version2Sparse", 2, 0, 128, 4, {{30, 7}, {2, 5}, {100, 1}}, {mf}},
        {"Version2Minor2Merges300Ranges", 2, 2, 3000, 3, spaced(300, 10, 3), {mf}, true},
        {"Version2Minor3Keeps300Ranges", 2, 3, 3000, 3, spaced(300, 10, 3), {mf}},
        {"Version2Minor2LargeHeader",
         2,
         2,
         16,
         3,
         {},
         {mf, variableHeader("zz", std::string(70000, 'z'))}},
        {"Version2Minor0ExtendedHeader",
         2,
         0,
         16,
         2,
         {{4, 8}},
         {variableHeader("XY", "EXTDAT", true), mf}},
    };
}

// The layout names become part of the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, RoundTrip, ::testing::ValuesIn(layouts()),
                         [](const auto& info) { return info.param.name; });

} // namespace
