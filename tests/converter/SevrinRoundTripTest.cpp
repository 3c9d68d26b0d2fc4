#include "SequenceFixture.h"
#include "Sevrin.h"
#include "TempDir.h"
#include "sequence_file/V2FSEQFile.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <tuple>

namespace {

struct Source {
    std::string name;
    SequenceFixture::Spec spec;
};

// Every source spans channels 0 to 639; the sparse ones store only part of it.
std::vector<Source> sources() {
    SequenceFixture::Spec v1;
    v1.major = 1;
    SequenceFixture::Spec dense;
    SequenceFixture::Spec sparse;
    // Stores channels 0-99, 200-439 and 540-639: 440 of the 640, with two gaps.
    sparse.stored = {{0, 100}, {200, 240}, {540, 100}};
    SequenceFixture::Spec eseq;
    eseq.eseq = true;
    eseq.stepTime = 50;
    eseq.stored = {{240, 400}};
    eseq.mediaFile.clear();
    return {{"Version1", v1}, {"Version2Dense", dense}, {"Version2Sparse", sparse}, {"Eseq", eseq}};
}

// The args and the remaining fields must be kept in step by hand. Options count channels from 1,
// the ranges from 0: "601-620" includes both ends and becomes {600, 20}, while "11+20" is a start
// and a count and becomes {10, 20}.
struct Destination {
    std::string name;
    std::vector<std::string> args;
    int major;
    int minor;
    bool sparse;
    ChannelRangeList ranges; // the -r list; empty: the whole source
};

// Single channels with a gap after each, from "1+1" to "599+1", so no two ranges touch. 300 of
// them exceed the 255 above which the size check expects extra range data behind the frames.
std::vector<std::string> manyRangeArgs() {
    std::vector<std::string> args{"-f", "2.3", "-c", "none"};
    for (uint32_t k = 0; k < 300; ++k) {
        args.push_back("-r");
        args.push_back(std::to_string(2 * k + 1) + "+1");
    }
    return args;
}

// The zero-based counterpart of manyRangeArgs; both loops must change together.
ChannelRangeList manyRanges() {
    ChannelRangeList ranges;
    for (uint32_t k = 0; k < 300; ++k) {
        ranges.emplace_back(2 * k, 1);
    }
    return ranges;
}

std::vector<Destination> destinations() {
    return {
        // -c and -l play no part in a version-1 file.
        {"Version1", {"-f", "1", "-c", "zstd", "-l", "3"}, 1, 0, false, {}},
        {"Version20Dense", {"-f", "2.0", "-n", "-c", "none"}, 2, 0, false, {}},
        {"Version20Sparse", {"-c", "none"}, 2, 0, true, {}},
        // A value without a separator selects nothing: the whole source is converted.
        {"Version20SparseValueIgnored", {"-c", "none", "-r", "100"}, 2, 0, true, {}},
        {"Version22Ranges",
         {"-f", "2.2", "-c", "none", "-r", "601-620", "-r", "11+20", "-r", "101-150"},
         2,
         2,
         true,
         {{600, 20}, {10, 20}, {100, 50}}},
        {"Version23ManyRanges", manyRangeArgs(), 2, 3, true, manyRanges()},
        // Dense destinations hold the selected channels packed in list order.
        {"Version1Packed",
         {"-f", "1", "-r", "601-620", "-r", "11+20"},
         1,
         0,
         false,
         {{600, 20}, {10, 20}}},
        {"Version20DenseTail", {"-n", "-c", "none", "-r", "541-640"}, 2, 0, false, {{540, 100}}},
        // A sparse destination keeps ranges that start beyond their total.
        {"Version20SparseTail", {"-c", "none", "-r", "541-640"}, 2, 0, true, {{540, 100}}},
        {"Version20SparseTwoRanges",
         {"-c", "none", "-r", "1-10", "-r", "21+5"},
         2,
         0,
         true,
         {{0, 10}, {20, 5}}},
    };
}

// What the destination must hold: for each segment, count channels of the
// source from srcFirst, at destFirst of the destination's channel space.
struct Segment {
    uint32_t destFirst;
    uint32_t srcFirst;
    uint32_t count;
};

struct Expected {
    std::vector<Segment> segments;
    ChannelRangeList sparseRanges;
    // Channels stored per frame. It equals the space for a dense destination, but can be smaller
    // for a sparse one.
    uint32_t channelCount = 0;
    uint32_t space = 0; // the destination's getMaxChannel
};

Expected expectedFor(const Source& source, const Destination& dest) {
    ChannelRangeList ranges = dest.ranges;
    const bool sparseSource = !source.spec.stored.empty();
    if (ranges.empty()) {
        // A sparse destination keeps a sparse source's ranges; everything
        // else gets the whole channel space.
        ranges = dest.sparse && sparseSource ? source.spec.stored
                                             : ChannelRangeList{{0, source.spec.channels}};
    }
    Expected e;
    for (const auto& [first, count] : ranges) {
        // Sparse channels keep their source position, dense ones follow on from the running total,
        // so this must be read before the total grows. For {600, 20}, {10, 20} a dense destination
        // puts them at 0 and 20, with a space of 40.
        const uint32_t at = dest.sparse ? first : e.channelCount;
        e.segments.push_back({at, first, count});
        e.channelCount += count;
        // The list needn't be ascending, so the last range may not end highest: {600, 20}, {10,
        // 20}, {100, 50} gives a sparse space of 620 with 90 channels stored.
        e.space = std::max(e.space, at + count);
    }
    if (dest.sparse) {
        e.sparseRanges = ranges;
    }
    return e;
}

// Starts from zeros over the whole space, so channels between sparse ranges must read back as
// zero: {0, 10}, {20, 5} gives 25 bytes, with 10 to 19 zero.
std::vector<uint8_t> expectedFrame(const Source& source, const Expected& e, uint32_t frame) {
    const auto full = SequenceFixture::expectedFrame(source.spec, frame);
    std::vector<uint8_t> out(e.space, 0);
    for (const auto& s : e.segments) {
        for (uint32_t j = 0; j < s.count; ++j) {
            const uint32_t c = s.srcFirst + j;
            out[s.destFirst + j] = c < full.size() ? full[c] : 0;
        }
    }
    return out;
}

void PrintTo(const Source& s, std::ostream* os) {
    *os << s.name;
}
void PrintTo(const Destination& d, std::ostream* os) {
    *os << d.name;
}

// Four sources combined with ten destinations give 40 tests.
class SevrinRoundTrip : public testing::TestWithParam<std::tuple<Source, Destination>> {};

TEST_P(SevrinRoundTrip, DestinationHoldsTheSelectedChannels) {
    const auto& [source, dest] = GetParam();
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", source.spec);
    std::vector<std::string> args{"-i", "in.fseq", "-o", "out.fseq"};
    args.insert(args.end(), dest.args.begin(), dest.args.end());
    auto result = Sevrin::run(dir.path(), args);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.fseq", "out.fseq"}));

    const Expected e = expectedFor(source, dest);
    auto in = SequenceFixture::open(dir / "in.fseq");
    auto out = SequenceFixture::open(dir / "out.fseq");
    ASSERT_TRUE(in && out) << result.output;
    EXPECT_EQ(out->m_seqVersionMajor, dest.major);
    EXPECT_EQ(out->m_seqVersionMinor, dest.minor);
    EXPECT_EQ(out->m_seqNumPeriods, source.spec.frames);
    EXPECT_EQ(out->m_seqStepTime, source.spec.stepTime);
    EXPECT_EQ(out->m_seqChannelCount, e.channelCount);
    EXPECT_EQ(out->getMaxChannel(), e.space);
    uint64_t extended = 0;
    if (auto* v2 = dynamic_cast<V2FSEQFile*>(out.get())) {
        EXPECT_EQ(v2->m_compressionType, CompressionType::none);
        EXPECT_EQ(v2->m_sparseRanges, e.sparseRanges);
        if (in->m_seqId != 0) {
            EXPECT_EQ(out->m_seqId, in->m_seqId);
        }
        extended = e.sparseRanges.size() > 255 ? 6 * e.sparseRanges.size() : 0;
    }
    // Variable headers travel with the frames (the "SR" list is not one of them).
    ASSERT_EQ(out->m_variableHeaders.size(), in->m_variableHeaders.size());
    for (size_t i = 0; i < in->m_variableHeaders.size(); ++i) {
        EXPECT_EQ(out->m_variableHeaders[i].data, in->m_variableHeaders[i].data);
    }
    // Header, the frames and nothing else.
    EXPECT_EQ(std::filesystem::file_size(dir / "out.fseq"),
              out->channelDataOffset() + uint64_t{source.spec.frames} * e.channelCount + extended);
    for (uint32_t f = 0; f < source.spec.frames; ++f) {
        ASSERT_EQ(SequenceFixture::readFrame(*out, f), expectedFrame(source, e, f))
            << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SevrinRoundTrip,
                         testing::Combine(testing::ValuesIn(sources()),
                                          testing::ValuesIn(destinations())),
                         [](const auto& info) {
                             // GoogleTest needs unique names without spaces or punctuation, so
                             // names in both tables must stay distinct and alphanumeric, as in
                             // "EseqToVersion1Packed".
                             return std::get<0>(info.param).name + "To" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
