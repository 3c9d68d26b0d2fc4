// Header writing of both versions and the uncompressed frame writer, checked
// byte for byte on in-memory files.
#include "FileBytes.h"
#include "FileInternals.h"
#include "Fixtures.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "sequence_file/FSEQFile.h"
#include "sequence_file/V1FSEQFile.h"
#include "sequence_file/V2FSEQFile.h"
#include "sequence_file/handlers/HandlerOptions.h"
#include "sequence_file/handlers/V2NoneCompressionHandler.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <random>

using sequence_file::detail::FileInternals;
using sequence_file::detail::HandlerOptions;

namespace {

using spdlog::level::debug;
using spdlog::level::err;

// createFSEQFile given this name keeps the file in memory, where memoryImage() exposes the bytes.
const std::string kMemory = "-memory-";

// Reads little-endian. at() throws on an index past the end, so an image that is too short fails
// the test instead of being read out of bounds.
uint16_t u16At(const std::vector<uint8_t>& v, size_t at) {
    return static_cast<uint16_t>(v.at(at) | (v.at(at + 1) << 8));
}
uint32_t u24At(const std::vector<uint8_t>& v, size_t at) {
    return v.at(at) | (v.at(at + 1) << 8) | (static_cast<uint32_t>(v.at(at + 2)) << 16);
}
uint32_t u32At(const std::vector<uint8_t>& v, size_t at) {
    return u24At(v, at) | (static_cast<uint32_t>(v.at(at + 3)) << 24);
}
uint64_t u64At(const std::vector<uint8_t>& v, size_t at) {
    return u32At(v, at) | (static_cast<uint64_t>(u32At(v, at + 4)) << 32);
}
// The iterators are not checked, so at + n must not exceed the size. Where an image might be
// shorter, compare its size first.
std::vector<uint8_t> bytesAt(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return {v.begin() + static_cast<ptrdiff_t>(at), v.begin() + static_cast<ptrdiff_t>(at + n)};
}

// An entry takes six bytes, a 24-bit start and a 24-bit count, so entry i begins at at + 6 x i.
ChannelRangeList rangesAt(const std::vector<uint8_t>& v, size_t at, size_t n) {
    ChannelRangeList out;
    for (size_t i = 0; i < n; ++i) {
        out.emplace_back(u24At(v, at + 6 * i), u24At(v, at + 6 * i + 3));
    }
    return out;
}

std::unique_ptr<V2FSEQFile> newV2(int minor, uint32_t channels, uint32_t frames = 1) {
    auto file = FSEQFile::createFSEQFile(kMemory, 2, CompressionType::none);
    // An ASSERT would need a void function, and this one returns the file.
    EXPECT_NE(file, nullptr);
    // Ownership moves from the base pointer to one of the derived type, which gives the tests
    // direct access to the version 2 members.
    std::unique_ptr<V2FSEQFile> v2(dynamic_cast<V2FSEQFile*>(file.release()));
    v2->setMinorVersion(static_cast<uint8_t>(minor));
    v2->m_seqChannelCount = channels;
    v2->m_seqNumPeriods = frames;
    // A nonzero identifier keeps writeHeader from taking one from the clock.
    v2->m_seqId = 1;
    return v2;
}

// Adds up in 64 bits, so the expected total cannot wrap.
uint64_t sum(const ChannelRangeList& ranges) {
    uint64_t total = 0;
    for (const auto& r : ranges) {
        total += r.second;
    }
    return total;
}

// --- version 1 -------------------------------------------------------------------

TEST(V1Write, HeaderOf53BytesIsPaddedTo56) {
    auto file = FSEQFile::createFSEQFile(kMemory, 1);
    ASSERT_NE(file, nullptr);
    file->m_seqChannelCount = 4;
    file->m_seqNumPeriods = 2;
    file->m_seqStepTime = 25;
    file->m_variableHeaders = {variableHeader("mf", std::string("show name\0", 10)),
                               variableHeader("sp", std::string("tester\0", 7))};
    LogCapture log;
    ASSERT_TRUE(file->writeHeader());
    file->addFrame(0, patternFrame(0, 4).data());
    file->addFrame(1, patternFrame(1, 4).data());
    file->finalize();
    auto want = ByteBuilder()
                    .text("PSEQ")
                    .u16(56)
                    .u8(0)
                    .u8(1)
                    .u16(28)
                    .u32(4)
                    .u32(2)
                    .u8(25)
                    .fill(5)
                    .u8(1)
                    .u8(2)
                    .fill(2)
                    .u16(14)
                    .text("mf")
                    .text(std::string("show name\0", 10))
                    .u16(11)
                    .text("sp")
                    .text(std::string("tester\0", 7))
                    .fill(3)
                    .bytes(patternFrames(2, 4))
                    .data();
    EXPECT_EQ(file->memoryImage(), want);
    EXPECT_EQ(file->channelDataOffset(), 56u);
    EXPECT_TRUE(log.reports().empty());
    EXPECT_TRUE(log.contains(debug, "Setup for writing v1 FSEQ"));
    EXPECT_TRUE(log.contains(debug, "    seqChanDataOffset     : 56"));
}

TEST(V1Write, ExtendedHeadersOfAVersion2SourceGoInline) {
    TempDir dir;
    // The source header is 32 + 6 + 18 = 56 bytes, padded to 60. The frame fills 60 to 63, so the
    // data of "XY" starts at 64, the offset given to edHeader.
    auto source = v2Fixed({.chanDataOffset = 60, .channels = 4, .frames = 1, .id = 9})
                      .varHeader("mf", std::string("a\0", 2))
                      .edHeader("XY", 64, 6)
                      .padTo(60)
                      .bytes(patternFrame(0, 4))
                      .text("EXTDAT")
                      .data();
    auto in = FSEQFile::openFSEQFile(dir.write("v2.fseq", source));
    ASSERT_NE(in, nullptr);
    // The reader must have resolved the extended header, otherwise the copy would have no data to
    // put inline.
    ASSERT_TRUE(in->m_variableHeaders.at(1).extendedData);
    auto out = FSEQFile::createFSEQFile(kMemory, 1);
    out->copyHeaderFrom(*in);
    ASSERT_TRUE(out->writeHeader());
    const auto& image = out->memoryImage();
    // 28 + 6 + 10 = 44: no "ED" header, the data itself.
    EXPECT_EQ(u16At(image, 4), 44u);
    EXPECT_EQ(bytesAt(image, 28, 16), ByteBuilder()
                                          .u16(6)
                                          .text("mf")
                                          .text(std::string("a\0", 2))
                                          .u16(10)
                                          .text("XY")
                                          .text("EXTDAT")
                                          .data());
    // No frame was added and 44 is already a multiple of four, so the image is the header alone.
    EXPECT_EQ(image.size(), 44u);
}

struct V1LimitCase {
    const char* name;
    std::vector<size_t> sizes; // data bytes of each variable header
    bool stored;
    std::string message;
};

// The offset field has 16 bits and the header is rounded up to four. 28 + 4 + 65500 = 65532 fits,
// while one byte more gives 65533, which rounds to 65536. Two headers of 40000 bytes give 28 + 2 x
// 40004 = 80036. Data of 65532 bytes already breaks the 16-bit length of the variable header
// itself, hence the other message.
TEST(V1Write, HeaderLongerThan65535BytesIsRefused) {
    const V1LimitCase cases[] = {
        {"largest that fits", {65500}, true, ""},
        {"one byte more rounds to 65536",
         {65501},
         false,
         "Header of 65536 bytes cannot be stored in a version 1 file (limit 65535)"},
        {"two headers",
         {40000, 40000},
         false,
         "Header of 80036 bytes cannot be stored in a version 1 file (limit 65535)"},
        {"one header over 65535 bytes",
         {65532},
         false,
         "Variable header zz of 65532 bytes cannot be stored in a version 1 file"},
    };
    for (const auto& c : cases) {
        auto file = FSEQFile::createFSEQFile(kMemory, 1);
        for (size_t n : c.sizes) {
            file->m_variableHeaders.push_back(variableHeader("zz", std::string(n, 'z')));
        }
        LogCapture log;
        EXPECT_EQ(file->writeHeader(), c.stored) << c.name;
        if (c.stored) {
            EXPECT_EQ(file->memoryImage().size(), 65532u) << c.name;
            EXPECT_TRUE(log.reports().empty()) << c.name;
        } else {
            // The refusal must come before the first byte is written, so no partial header is
            // left.
            EXPECT_TRUE(file->memoryImage().empty()) << c.name;
            EXPECT_EQ(log.reports(), (std::vector<LogLine>{{err, c.message}})) << c.name;
        }
    }
}

// --- version 2: fixed header -------------------------------------------------------

TEST(V2Write, DenseHeaderBytes) {
    auto file = FSEQFile::createFSEQFile(kMemory, 2, CompressionType::none);
    ASSERT_NE(file, nullptr);
    file->m_seqChannelCount = 100;
    file->m_seqNumPeriods = 3;
    file->m_seqStepTime = 25;
    file->m_seqId = 0x0102030405060708ull;
    file->m_variableHeaders = {variableHeader("mf", std::string("ab\0", 3))};
    LogCapture log;
    ASSERT_TRUE(file->writeHeader());
    auto want = ByteBuilder()
                    .text("PSEQ")
                    .u16(40)
                    .u8(0)
                    .u8(2)
                    .u16(32)
                    .u32(100)
                    .u32(3)
                    .u8(25)
                    .fill(5)
                    .u64(0x0102030405060708ull)
                    .u16(7)
                    .text("mf")
                    .text(std::string("ab\0", 3))
                    .fill(1)
                    .data();
    EXPECT_EQ(file->memoryImage(), want);
    EXPECT_EQ(file->channelDataOffset(), 40u);
    EXPECT_EQ(file->tell(), 40u);
    EXPECT_TRUE(log.reports().empty());
    EXPECT_TRUE(log.contains(debug, "Setup for writing v2 FSEQ"));
    EXPECT_TRUE(log.contains(debug, "    compressionType       : 0(none)"));
    EXPECT_TRUE(log.contains(debug, "    numRanges             : 0"));
}

struct BlockCase {
    const char* name;
    int minor;
    uint32_t frames;
    uint32_t reserved; // entries the writer is told to reserve; 0: planned
    uint8_t byte20;
    uint8_t byte21;
    uint32_t blocks; // slots in the table
};

// The table's slots are the compressing writer's answer, planned within 255
// blocks at minor 0 and 4095 after it (15 channels, 5 million frames: 1144
// blocks of 64 KiB wanted), or reserved whatever the frames need; the header
// stores the count in 12 bits.
TEST(V2Write, BlockTableReservedFromTheHandler) {
    const BlockCase cases[] = {
        {"minor 0 plans within 255", 0, 5000000, 0, 0x01, 0xFF, 255},
        {"minor 1 plans within 4095", 1, 5000000, 0, 0x41, 0x7B, 1147},
        {"200 reserved", 0, 50, 200, 0x01, 0xC8, 200},
        {"300 blocks need the high nibble", 1, 50, 300, 0x11, 0x2C, 300},
        {"only 12 bits are used", 2, 50, 0x1001, 0x01, 0x01, 1},
    };
    for (const auto& c : cases) {
        auto file = FSEQFile::createFSEQFile(kMemory, 2, CompressionType::zstd);
        ASSERT_NE(file, nullptr) << c.name;
        HandlerOptions options;
        options.tableEntries = c.reserved;
        FileInternals::useHandlerOptions(*file, options);
        file->setMinorVersion(static_cast<uint8_t>(c.minor));
        file->m_seqChannelCount = 50;
        file->m_seqNumPeriods = c.frames;
        file->m_seqId = 1;
        auto& v2 = dynamic_cast<V2FSEQFile&>(*file);
        v2.m_sparseRanges = {{0, 10}, {20, 5}};
        ASSERT_TRUE(file->writeHeader()) << c.name;
        const auto& image = file->memoryImage();
        EXPECT_EQ(image[20], c.byte20) << c.name;
        EXPECT_EQ(image[21], c.byte21) << c.name;
        const size_t start = 32 + 8 * c.blocks + 12;
        EXPECT_EQ(u16At(image, 8), start) << c.name;
        EXPECT_EQ(bytesAt(image, 32, 8 * c.blocks), std::vector<uint8_t>(8 * c.blocks, 0))
            << c.name;
        EXPECT_EQ(rangesAt(image, 32 + 8 * c.blocks, 2), (ChannelRangeList{{0, 10}, {20, 5}}))
            << c.name;
        EXPECT_EQ(u16At(image, 4), (start + 3) / 4 * 4) << c.name;
        EXPECT_EQ(image.size(), u16At(image, 4)) << c.name;
    }
}

// --- version 2: sparse ranges --------------------------------------------------------

struct ClipCase {
    const char* name;
    ChannelRangeList given;
    ChannelRangeList stored;
    uint32_t channels; // stored afterwards
};

// (90, 20) is cut to the 10 channels below 100, and (120, 5) is dropped completely instead of
// staying with count 0. If no range survives, the file becomes dense and keeps its 100 channels,
// so the channel count does not fall to zero.
TEST(V2Write, SparseRangesClippedToTheChannelSpace) {
    const ClipCase cases[] = {
        {"cut and dropped", {{90, 20}, {120, 5}}, {{90, 10}}, 10},
        {"order kept", {{50, 5}, {10, 5}}, {{50, 5}, {10, 5}}, 10},
        {"nothing left is dense", {{150, 5}}, {}, 100},
    };
    for (const auto& c : cases) {
        auto file = newV2(0, 100);
        file->m_sparseRanges = c.given;
        ASSERT_TRUE(file->writeHeader()) << c.name;
        const auto& image = file->memoryImage();
        // writeHeader changes the file object too, not just the bytes, so later frames are written
        // with the clipped ranges.
        EXPECT_EQ(file->m_sparseRanges, c.stored) << c.name;
        EXPECT_EQ(file->m_seqChannelCount, c.channels) << c.name;
        EXPECT_EQ(u32At(image, 10), c.channels) << c.name;
        EXPECT_EQ(image[22], c.stored.size()) << c.name;
        EXPECT_EQ(rangesAt(image, 32, c.stored.size()), c.stored) << c.name;
        EXPECT_EQ(u16At(image, 8), 32 + 6 * c.stored.size()) << c.name;
    }
}

TEST(V2Write, SparseFrameStoresOnlyItsRanges) {
    auto file = newV2(0, 20, 2);
    file->m_sparseRanges = {{0, 3}, {10, 2}};
    ASSERT_TRUE(file->writeHeader());
    const size_t start = file->channelDataOffset();
    file->addFrame(0, patternFrame(0, 20).data());
    file->addFrame(1, patternFrame(1, 20).data());
    file->finalize();
    std::vector<uint8_t> want;
    for (uint32_t f = 0; f < 2; ++f) {
        for (uint32_t c : {0, 1, 2, 10, 11}) {
            want.push_back(patternByte(f, c));
        }
    }
    EXPECT_EQ(file->m_seqChannelCount, 5u);
    EXPECT_EQ(bytesAt(file->memoryImage(), start, file->memoryImage().size() - start), want);
}

struct MergeCase {
    std::string name;
    ChannelRangeList given;
    ChannelRangeList merged;
};

// Each case must leave exactly 255 ranges, with the expected list sorted by start channel.
std::vector<MergeCase> mergeCases() {
    std::vector<MergeCase> cases;
    {
        // 255 clusters 100 channels apart; 45 of them hold two ranges a few
        // channels apart. Given back to front.
        MergeCase c{"smallest gaps close first", {}, {}};
        for (uint32_t k = 0; k < 255; ++k) {
            const uint32_t base = 100 * k;
            if (k < 225 && k % 5 == 0) {
                // Gaps within a cluster run from 1 to 30, while clusters are at least 55 channels
                // apart, so the 45 merges needed to get from 300 to 255 all happen inside
                // clusters. For k = 5 the gap is 8: (500, 10) and (518, 5) become (500, 23).
                const uint32_t gap = 1 + (k / 5 * 7) % 30;
                c.given.emplace_back(base + 10 + gap, 5);
                c.merged.emplace_back(base, 15 + gap);
            } else {
                c.merged.emplace_back(base, 10);
            }
            c.given.emplace_back(base, 10);
        }
        // Puts the clusters in descending order, so the merge gets the right neighbours only if it
        // sorts first.
        std::reverse(c.given.begin(), c.given.end());
        cases.push_back(c);
    }
    {
        // Gaps of 10, except two pairs 3 apart: the left pair is merged.
        MergeCase c{"equal smallest gaps merge the left pair", {}, {}};
        for (uint32_t i = 0; i < 256; ++i) {
            // Range 101 starts at 2013, three past the end of range 100 at 2010, and range 201
            // does the same at 4013. One merge is needed, and it turns the left pair into (2000,
            // 23).
            uint32_t first = (i == 101 || i == 201) ? 20 * (i - 1) + 13 : 20 * i;
            c.given.emplace_back(first, 10);
            if (i == 100) {
                c.merged.emplace_back(first, 23);
            } else if (i != 101) {
                c.merged.emplace_back(first, 10);
            }
        }
        cases.push_back(c);
    }
    {
        // A range inside another has no gap to it and disappears into it.
        MergeCase c{"contained range", {}, {}};
        for (uint32_t i = 0; i < 255; ++i) {
            c.given.emplace_back(20 * i, 10);
        }
        c.merged = c.given;
        // Lies inside (1000, 10), so absorbing it leaves that range unchanged.
        c.given.emplace_back(1005, 3);
        cases.push_back(c);
    }
    {
        // 300 ranges, all gaps equal: each step merges into the first range.
        MergeCase c{"equal gaps chain into the first range", {}, {{0, 452}}};
        for (uint32_t i = 0; i < 300; ++i) {
            c.given.emplace_back(10 * i, 2);
            // 45 merges join the ranges 0 to 45 into one that ends at 450 + 2 = 452. The other 254
            // stay as they were.
            if (i >= 46) {
                c.merged.emplace_back(10 * i, 2);
            }
        }
        cases.push_back(c);
    }
    return cases;
}

TEST(V2Write, MoreThan255RangesBelowMinor3AreMergedTo255) {
    for (const auto& c : mergeCases()) {
        // 30000 channels lie above the highest range of the cases, so no range is clipped before
        // merging.
        auto file = newV2(2, 30000);
        file->m_sparseRanges = c.given;
        ASSERT_TRUE(file->writeHeader()) << c.name;
        const auto& image = file->memoryImage();
        // Checks the test's own expectation first, since a wrong case would otherwise look like a
        // wrong merge.
        ASSERT_EQ(c.merged.size(), 255u) << c.name;
        EXPECT_EQ(file->m_sparseRanges, c.merged) << c.name;
        // The channels in closed gaps are stored as well, so the count is that of the merged
        // ranges and not of the given ones.
        EXPECT_EQ(file->m_seqChannelCount, sum(c.merged)) << c.name;
        EXPECT_EQ(u32At(image, 10), sum(c.merged)) << c.name;
        EXPECT_EQ(image[6], 2) << c.name;
        EXPECT_EQ(image[22], 255) << c.name;
        EXPECT_EQ(rangesAt(image, 32, 255), c.merged) << c.name;
        EXPECT_EQ(u16At(image, 8), 32 + 6 * 255) << c.name;
        // Below minor 3 no "SR" header with the complete list is added.
        EXPECT_TRUE(file->m_variableHeaders.empty()) << c.name;
    }
}

// The merge as the format describes it, one linear scan per step: the pair
// of neighbours with the smallest gap, the leftmost on ties.
ChannelRangeList mergedStepByStep(ChannelRangeList r) {
    std::sort(r.begin(), r.end());
    while (r.size() > 255) {
        size_t best = 1;
        uint64_t bestGap = UINT64_MAX;
        for (size_t i = 1; i < r.size(); ++i) {
            uint64_t end = static_cast<uint64_t>(r[i - 1].first) + r[i - 1].second;
            // Overlapping and contained ranges count as gap 0, since the unsigned subtraction
            // would wrap.
            uint64_t gap = r[i].first > end ? r[i].first - end : 0;
            // Strictly smaller, so the leftmost pair wins a tie.
            if (gap < bestGap) {
                bestGap = gap;
                best = i;
            }
        }
        // The right range may end before the left one when it is contained, so the larger end
        // counts.
        uint64_t end = std::max(static_cast<uint64_t>(r[best - 1].first) + r[best - 1].second,
                                static_cast<uint64_t>(r[best].first) + r[best].second);
        r[best - 1].second = static_cast<uint32_t>(end - r[best - 1].first);
        r.erase(r.begin() + static_cast<ptrdiff_t>(best));
    }
    return r;
}

TEST(V2Write, MergeOfManyRangesFollowsTheStepByStepRule) {
    // Overlaps, containment, equal gaps and duplicates, in random order.
    std::mt19937 random(7);
    // The fixed seed gives the same ranges on each run of a build, so a failing round can be
    // repeated.
    for (int round = 0; round < 20; ++round) {
        ChannelRangeList given;
        // At least 256 ranges, so each round needs a merge.
        const size_t count = 256 + random() % 700;
        for (size_t i = 0; i < count; ++i) {
            // Even rounds use counts of 1 to 3, which leave many gaps; odd rounds go up to 40 and
            // overlap more. No range reaches the 30000 channels, so clipping plays no part.
            given.emplace_back(random() % 20000, 1 + random() % (round % 2 ? 40 : 3));
        }
        auto file = newV2(2, 30000);
        file->m_sparseRanges = given;
        ASSERT_TRUE(file->writeHeader());
        EXPECT_EQ(file->m_sparseRanges, mergedStepByStep(given)) << "round " << round;
    }
}

// A start or a count of 0x1000000 needs a 25th bit. The channel space is larger still, so clipping
// does not remove these ranges before the check.
TEST(V2Write, RangesBeyondThe24BitTableFieldsAreRefused) {
    const ChannelRangeList cases[] = {{{0x1000000, 5}}, {{0, 0x1000000}}};
    for (const auto& ranges : cases) {
        auto file = newV2(2, 0x2000000);
        file->m_sparseRanges = ranges;
        LogCapture log;
        EXPECT_FALSE(file->writeHeader());
        EXPECT_TRUE(file->memoryImage().empty());
        ASSERT_EQ(log.reports().size(), 1u);
        EXPECT_EQ(log.reports()[0].level, err);
    }
    auto file = newV2(2, 0x2000000);
    // 0xFFFFFF is the largest value for either field. The limit is not on the end of a range: the
    // first one ends at 0x1000004 and is accepted.
    file->m_sparseRanges = {{0xFFFFFF, 5}, {0, 0xFFFFFF}};
    EXPECT_TRUE(file->writeHeader());
}

struct MinorByteCase {
    const char* name;
    int minor;
    uint32_t ranges;
    uint8_t byte6;
};

// Minor 3 is written only when the extended range list is needed, which takes more than 255
// ranges. With 10 ranges or none the byte says 2.
TEST(V2Write, MinorVersionByte) {
    const MinorByteCase cases[] = {
        {"minor 0", 0, 10, 0},      {"minor 1", 1, 10, 1},
        {"minor 2", 2, 10, 2},      {"minor 3 without the list", 3, 10, 2},
        {"minor 3 dense", 3, 0, 2}, {"minor 3 with the list", 3, 300, 3},
    };
    for (const auto& c : cases) {
        auto file = newV2(c.minor, 10000);
        for (uint32_t i = 0; i < c.ranges; ++i) {
            file->m_sparseRanges.emplace_back(10 * i, 2);
        }
        ASSERT_TRUE(file->writeHeader()) << c.name;
        EXPECT_EQ(file->memoryImage()[6], c.byte6) << c.name;
        // The object keeps the minor version that was set, even where the header byte is lower.
        EXPECT_EQ(file->m_seqVersionMinor, c.minor) << c.name;
    }
}

TEST(V2Write, Minor3Stores300RangesWithAnExtendedList) {
    ChannelRangeList given;
    for (uint32_t i = 300; i-- > 0;) {
        given.emplace_back(10 * i, 2);
    }
    auto file = newV2(3, 3000, 2);
    file->m_sparseRanges = given;
    file->m_variableHeaders = {variableHeader("mf", std::string("x\0", 2)),
                               variableHeader("SR", "stale list from the source")};
    ASSERT_TRUE(file->writeHeader());
    // T0 = 32 + 6 x 255 = 1562; "mf" inline (6) and the "SR" header (18): 1586 -> 1588.
    EXPECT_EQ(file->channelDataOffset(), 1588u);
    EXPECT_EQ(file->m_seqChannelCount, 600u);
    EXPECT_EQ(file->m_sparseRanges, given);
    ASSERT_EQ(file->m_variableHeaders.size(), 2u);
    EXPECT_EQ(std::string(file->m_variableHeaders[1].code, 2), "SR");
    EXPECT_TRUE(file->m_variableHeaders[1].extendedData);
    // Only the list's data goes behind the frames.
    EXPECT_EQ(file->knownSize(), 1588u + 2 * 600 + 1800);
    for (uint32_t f = 0; f < 2; ++f) {
        file->addFrame(f, patternFrame(f, 3000).data());
    }
    file->finalize();
    const auto& image = file->memoryImage();
    EXPECT_EQ(image[6], 3);
    EXPECT_EQ(image[22], 255);
    EXPECT_EQ(u16At(image, 8), 1562u);
    EXPECT_EQ(rangesAt(image, 32, 255), ChannelRangeList(given.begin(), given.begin() + 255));
    const uint64_t listAt = 1588 + 2 * 600;
    EXPECT_EQ(bytesAt(image, 1568, 18), ByteBuilder().edHeader("SR", listAt, 1800).data());
    ASSERT_EQ(image.size(), listAt + 1800);
    EXPECT_EQ(rangesAt(image, listAt, 300), given);
}

// --- version 2: variable headers ------------------------------------------------------

std::vector<VariableHeader> largeHeaders() {
    return {variableHeader("mf", "0123456789"), variableHeader("zz", std::string(70000, 'z')),
            variableHeader("ab", std::string(15, 'a')), variableHeader("FC", std::string(14, 'c'))};
}

TEST(V2Write, LargeHeaderAtMinor2IsStoredBehindTheChannelData) {
    auto file = newV2(2, 4, 2);
    file->m_variableHeaders = largeHeaders();
    LogCapture log;
    ASSERT_TRUE(file->writeHeader());
    // Inline lengths above 18 move out: "zz" and "ab"; "mf" (14) and "FC" (18) stay.
    EXPECT_EQ(file->channelDataOffset(), 100u);
    // The data of "zz" and "ab" goes behind the frames.
    EXPECT_EQ(file->knownSize(), 108u + 70000 + 15);
    for (const auto& vh : file->m_variableHeaders) {
        EXPECT_FALSE(vh.extendedData);
    }
    file->addFrame(0, patternFrame(0, 4).data());
    file->addFrame(1, patternFrame(1, 4).data());
    file->finalize();
    const auto& image = file->memoryImage();
    auto want = ByteBuilder()
                    .varHeader("mf", "0123456789")
                    .edHeader("zz", 108, 70000)
                    .edHeader("ab", 108 + 70000, 15)
                    .varHeader("FC", std::string(14, 'c'))
                    .bytes(patternFrames(2, 4))
                    .text(std::string(70000, 'z'))
                    .text(std::string(15, 'a'))
                    .data();
    ASSERT_EQ(image.size(), 32 + want.size());
    EXPECT_EQ(bytesAt(image, 32, want.size()), want);
    EXPECT_TRUE(log.reports().empty());
}

struct KnownSizeCase {
    const char* name;
    int version;
    CompressionType type;
    bool known;
};

// What a writer can reserve before the frames: exactly the finished size of
// an uncompressed file, extended header data behind the frames included.
TEST(KnownSize, IsTheFinishedSizeOfUncompressedFilesOnly) {
    const KnownSizeCase cases[] = {
        {"version 1", 1, CompressionType::none, true},
        {"uncompressed, data behind the frames", 2, CompressionType::none, true},
        {"unknown type, uncompressed handler", 2, static_cast<CompressionType>(7), true},
        {"zstd", 2, CompressionType::zstd, false},
        {"zlib", 2, CompressionType::zlib, false},
    };
    for (const auto& c : cases) {
        auto file = FSEQFile::createFSEQFile(kMemory, c.version, c.type);
        ASSERT_NE(file, nullptr) << c.name;
        file->setMinorVersion(2);
        file->m_seqChannelCount = 4;
        file->m_seqNumPeriods = 3;
        // Version 1 has no place for data behind the frames.
        file->m_variableHeaders =
            c.version == 1 ? std::vector{variableHeader("mf", "show")} : largeHeaders();
        ASSERT_TRUE(file->writeHeader()) << c.name;
        const std::optional<uint64_t> known = file->knownSize();
        for (uint32_t i = 0; i < 3; ++i) {
            file->addFrame(i, patternFrame(i, 4).data());
        }
        file->finalize();
        ASSERT_EQ(known.has_value(), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(*known, file->memoryImage().size()) << c.name;
        }
    }
}

// The mark on the header decides here, not its size or the minor version. The header ends at 32 +
// 18 = 50, rounded to 52, and the four frame bytes put the data at 56.
TEST(V2Write, HeaderMarkedExtendedStaysExtendedAtMinor0) {
    auto file = newV2(0, 4, 1);
    file->m_variableHeaders = {variableHeader("XY", "EXTDAT", true)};
    ASSERT_TRUE(file->writeHeader());
    file->addFrame(0, patternFrame(0, 4).data());
    file->finalize();
    const auto& image = file->memoryImage();
    EXPECT_EQ(image.size(), 52u + 4 + 6);
    EXPECT_EQ(bytesAt(image, 32, 18), ByteBuilder().edHeader("XY", 56, 6).data());
    EXPECT_EQ(bytesAt(image, 56, 6), ByteBuilder().text("EXTDAT").data());
}

TEST(V2Write, NoExtendedHeadersNothingBehindTheFrames) {
    auto file = newV2(2, 4, 3);
    file->m_variableHeaders = {variableHeader("mf", "0123456789")};
    ASSERT_TRUE(file->writeHeader());
    for (uint32_t f = 0; f < 3; ++f) {
        file->addFrame(f, patternFrame(f, 4).data());
    }
    file->finalize();
    EXPECT_EQ(file->memoryImage().size(), file->channelDataOffset() + 12);
}

struct V2LimitCase {
    const char* name;
    int minor;
    std::vector<VariableHeader> headers;
    std::string message;
};

TEST(V2Write, HeadersThatCannotBeStoredAreRefused) {
    std::vector<VariableHeader> many(5000, variableHeader("mf", "0123456789"));
    const V2LimitCase cases[] = {
        {"minor 1 keeps large headers inline", 1, largeHeaders(),
         "Variable header zz of 70000 bytes cannot be stored inline in the header"},
        {"minor 0 as well",
         0,
         {variableHeader("zz", std::string(65532, 'z'))},
         "Variable header zz of 65532 bytes cannot be stored inline in the header"},
        {"many small headers", 2, many,
         "Header of 70032 bytes cannot be stored in a version 2.2 file (limit 65535)"},
        {"rounded past the limit",
         1,
         {variableHeader("zz", std::string(65498, 'z'))},
         "Header of 65536 bytes cannot be stored in a version 2.1 file (limit 65535)"},
    };
    for (const auto& c : cases) {
        auto file = newV2(c.minor, 4);
        file->m_variableHeaders = c.headers;
        LogCapture log;
        EXPECT_FALSE(file->writeHeader()) << c.name;
        EXPECT_TRUE(file->memoryImage().empty()) << c.name;
        EXPECT_EQ(log.reports(), (std::vector<LogLine>{{err, c.message}})) << c.name;
    }
    // The largest inline header that fits: 32 + 65500 = 65532.
    auto file = newV2(1, 4);
    file->m_variableHeaders = {variableHeader("zz", std::string(65496, 'z'))};
    EXPECT_TRUE(file->writeHeader());
    EXPECT_EQ(file->channelDataOffset(), 65532u);
}

// --- identifier -------------------------------------------------------------------------

TEST(V2Write, IdentifierFromTheClockWhenUnset) {
    using namespace std::chrono;
    auto nowMs = [] {
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    };
    auto file = newV2(0, 4);
    // Zero means unset, so this undoes the value given by newV2.
    file->m_seqId = 0;
    // Clock readings on both sides of the call bracket the identifier, so the test needs no fixed
    // time.
    const auto before = static_cast<uint64_t>(nowMs());
    ASSERT_TRUE(file->writeHeader());
    const auto after = static_cast<uint64_t>(nowMs());
    // Microseconds with millisecond resolution.
    EXPECT_EQ(file->m_seqId % 1000, 0u);
    EXPECT_GE(file->m_seqId, before * 1000);
    EXPECT_LE(file->m_seqId, after * 1000);
    // The identifier taken from the clock is stored in the object and at byte 24 of the header.
    EXPECT_EQ(u64At(file->memoryImage(), 24), file->m_seqId);
}

TEST(V2Write, IdentifierOfTheSourceIsKept) {
    TempDir dir;
    auto source = FSEQFile::openFSEQFile(dir.write(
        "s.fseq", v2Fixed({.channels = 4, .frames = 1, .id = 0xABCDEF0123ull}).fill(4).data()));
    ASSERT_NE(source, nullptr);
    // Two copies must carry the same identifier, which one made anew for each file would not.
    for (int copy = 0; copy < 2; ++copy) {
        auto file = FSEQFile::createFSEQFile(kMemory, 2, CompressionType::none);
        file->copyHeaderFrom(*source);
        ASSERT_TRUE(file->writeHeader());
        EXPECT_EQ(u64At(file->memoryImage(), 24), 0xABCDEF0123ull);
    }
}

TEST(CopyHeader, FieldsAndTheChannelSpaceOfASparseSource) {
    TempDir dir;
    auto b = v2Fixed({.chanDataOffset = 52,
                      .varHeaderStart = 44,
                      .channels = 20,
                      .frames = 2,
                      .stepTime = 40,
                      .rangeCount = 2,
                      .id = 5});
    b.u24(0).u24(10).u24(500).u24(10).varHeader("mf", std::string("abc\0", 4));
    // 40 bytes are the two frames of 20 stored channels. The header ends at 44 + 8 = 52, the
    // offset given above.
    auto source = FSEQFile::openFSEQFile(dir.write("s.fseq", b.fill(40).data()));
    ASSERT_NE(source, nullptr);
    auto file = FSEQFile::createFSEQFile(kMemory, 1);
    file->copyHeaderFrom(*source);
    // The channel space of the source, 500 + 10, and not its 20 stored channels: frames read from
    // it are spread over 510 channels before they are written again.
    EXPECT_EQ(file->m_seqChannelCount, 510u);
    EXPECT_EQ(file->m_seqNumPeriods, 2u);
    EXPECT_EQ(file->m_seqStepTime, 40u);
    EXPECT_EQ(file->m_seqId, 5u);
    ASSERT_EQ(file->m_variableHeaders.size(), 1u);
    EXPECT_EQ(file->m_variableHeaders[0].data, source->m_variableHeaders[0].data);
    // The version belongs to the target and is not copied.
    EXPECT_EQ(file->m_seqVersionMajor, 1);
    // Copying from itself keeps the headers.
    file->copyHeaderFrom(*file);
    EXPECT_EQ(file->m_variableHeaders.size(), 1u);
}

// --- creating ---------------------------------------------------------------------------

TEST(Create, UnknownVersionIsRefused) {
    TempDir dir;
    const auto path = dir.path("v3.fseq");
    LogCapture log;
    EXPECT_EQ(FSEQFile::createFSEQFile(path, 3, CompressionType::none), nullptr);
    EXPECT_EQ(log.reports(), (std::vector<LogLine>{{err, "Error creating FSEQ file (" + path +
                                                             "), unknown version 3"}}));
    // The version is checked before the path is touched, so no empty file is left.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Create, UnknownCompressionTypeGetsTheUncompressedHandler) {
    LogCapture log;
    auto file = FSEQFile::createFSEQFile(kMemory, 2, static_cast<CompressionType>(7));
    ASSERT_NE(file, nullptr);
    auto& v2 = dynamic_cast<V2FSEQFile&>(*file);
    ASSERT_NE(dynamic_cast<V2NoneCompressionHandler*>(&FileInternals::handler(v2)), nullptr);
    EXPECT_EQ(FileInternals::handler(v2).getCompressionName(), "No Compression");
    // No block table, whatever the limit.
    EXPECT_EQ(FileInternals::handler(v2).computeMaxBlocks(255), 0u);
    EXPECT_EQ(FileInternals::handler(v2).computeMaxBlocks(4095), 0u);
    EXPECT_EQ(static_cast<int>(v2.m_compressionType), 7);
    EXPECT_TRUE(log.contains(debug, "Creating a default none compression handler. 7"));
    file->m_seqChannelCount = 4;
    file->m_seqNumPeriods = 1;
    ASSERT_TRUE(file->writeHeader());
    // The header records what the handler does.
    EXPECT_EQ(file->memoryImage()[20], 0);
    EXPECT_TRUE(log.contains(debug, "    compressionType       : 7(unknown)"));
}

TEST(Create, FileThatCannotBeCreatedIsNullWithoutAMessage) {
    TempDir dir;
    for (int version : {1, 2}) {
        LogCapture log;
        // The parent folder does not exist, so the file cannot be opened for writing.
        EXPECT_EQ(
            FSEQFile::createFSEQFile(dir.path("no/such/dir.fseq"), version, CompressionType::none),
            nullptr);
        // Looks at all lines and not just reports(), so even a debug message would fail.
        EXPECT_TRUE(log.lines().empty());
    }
}

// The writing constructors are public: a file made with one is the file the
// factory makes.
TEST(Create, ConstructorsWriteWhatTheFactoryWrites) {
    TempDir dir;
    const auto fill = [](FSEQFile& file) {
        file.m_seqChannelCount = 4;
        file.m_seqNumPeriods = 2;
        file.m_seqId = 1;
        EXPECT_TRUE(file.writeHeader());
        file.addFrame(0, patternFrame(0, 4).data());
        file.addFrame(1, patternFrame(1, 4).data());
        file.finalize();
        EXPECT_TRUE(file.close());
    };
    for (const auto type : {CompressionType::none, CompressionType::zstd}) {
        V2FSEQFile direct(dir.path("direct.fseq"), type, -99);
        fill(direct);
        fill(*FSEQFile::createFSEQFile(dir.path("made.fseq"), 2, type));
        EXPECT_EQ(readBytes(dir.path("direct.fseq")), readBytes(dir.path("made.fseq")))
            << compressionTypeName(type);
    }
    V1FSEQFile direct(dir.path("direct.fseq"));
    fill(direct);
    fill(*FSEQFile::createFSEQFile(dir.path("made.fseq"), 1));
    EXPECT_EQ(readBytes(dir.path("direct.fseq")), readBytes(dir.path("made.fseq")));
}

TEST(Create, NewFilesStartAtVersionDefaults) {
    auto v1 = FSEQFile::createFSEQFile(kMemory, 1);
    auto v2 = FSEQFile::createFSEQFile(kMemory, 2, CompressionType::none, 5);
    ASSERT_TRUE(v1 && v2);
    EXPECT_EQ(v1->m_seqVersionMajor, 1);
    EXPECT_EQ(v1->m_seqVersionMinor, 0);
    EXPECT_EQ(v2->m_seqVersionMajor, 2);
    EXPECT_EQ(v2->m_seqVersionMinor, 0);
    EXPECT_EQ(v2->m_seqStepTime, 50u);
    EXPECT_EQ(dynamic_cast<V2FSEQFile&>(*v2).m_compressionLevel, 5);
    EXPECT_FALSE(FileInternals::allowsExtendedBlocks(dynamic_cast<V2FSEQFile&>(*v2)));
    v2->setMinorVersion(1);
    EXPECT_TRUE(FileInternals::allowsExtendedBlocks(dynamic_cast<V2FSEQFile&>(*v2)));
    v2->setMinorVersion(0);
    EXPECT_FALSE(FileInternals::allowsExtendedBlocks(dynamic_cast<V2FSEQFile&>(*v2)));
}

} // namespace
