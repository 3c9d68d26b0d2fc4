// Damage at a known place of a block: the block is rebuilt by hand from
// stored (raw) zstd blocks, so that the decoded position where the damage
// begins is exact. Both readers must keep every byte before it and give
// zeros from it on.
#include "FileBytes.h"
#include "HandlerTestSupport.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "sequence_file/ByteOrder.h"
#include "sequence_file/FileFastPath.h"
#include "sequence_file/FrameDamage.h"

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

using sequence_file::detail::FileFastPath;
using sequence_file::detail::FrameDamage;
using sequence_file::detail::writeU32;

namespace {

constexpr uint32_t kChannels = 1000;
constexpr uint32_t kFrames = 210;
// The writer puts frames 0-9 in block 0 and 10-209 in block 1.
constexpr uint32_t kBlockStart = 10;
constexpr uint64_t kMaxRawBlock = 131072;

struct DamageCase {
    const char* name;
    // Byte of block 1, decoded, where the damage begins.
    uint64_t position;
    // Damage the magic number of a second zstd frame that begins there,
    // instead of the header of a stored block.
    bool secondFrame;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

void appendFrameHeader(std::vector<uint8_t>& out) {
    const uint8_t header[] = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x68}; // 8 MiB window
    out.insert(out.end(), std::begin(header), std::end(header));
}

// Appends data as stored blocks of at most 128 KiB; the first block's header
// gets the reserved block type when damaged is set.
void appendRawBlocks(std::vector<uint8_t>& out, const uint8_t* data, uint64_t size, bool last,
                     bool damaged) {
    uint64_t done = 0;
    do {
        const uint64_t n = std::min(size - done, kMaxRawBlock);
        const bool final = last && done + n == size;
        uint32_t head = (final ? 1u : 0u) | static_cast<uint32_t>(n << 3);
        if (damaged && done == 0) {
            head |= 3u << 1;
        }
        out.push_back(static_cast<uint8_t>(head));
        out.push_back(static_cast<uint8_t>(head >> 8));
        out.push_back(static_cast<uint8_t>(head >> 16));
        out.insert(out.end(), data + done, data + done + n);
        done += n;
    } while (done < size);
}

// The decoded bytes of block 1 as the writer stored them.
std::vector<uint8_t> blockContent() {
    std::vector<uint8_t> content;
    for (uint32_t f = kBlockStart; f < kFrames; ++f) {
        const auto frame = fullFrame(f, kChannels);
        content.insert(content.end(), frame.begin(), frame.end());
    }
    return content;
}

// Block 1 in stored zstd blocks, damaged at c.position.
std::vector<uint8_t> damagedBlock(const DamageCase& c) {
    const auto content = blockContent();
    std::vector<uint8_t> block;
    appendFrameHeader(block);
    appendRawBlocks(block, content.data(), c.position, c.secondFrame, false);
    const uint64_t rest = content.size() - c.position;
    if (c.secondFrame) {
        const size_t magic = block.size();
        appendFrameHeader(block);
        appendRawBlocks(block, content.data() + c.position, rest, true, false);
        block[magic] ^= 0xFF;
    } else {
        appendRawBlocks(block, content.data() + c.position, rest, true, true);
    }
    return block;
}

// A written file whose block 1 is replaced by the damaged one.
std::string damagedFile(TempDir& dir, const DamageCase& c) {
    WriteSpec spec;
    spec.frames = kFrames;
    spec.channels = kChannels;
    spec.threads = 4;
    spec.blockLimit = 2;
    const std::string path = dir.path("damaged.fseq");
    EXPECT_TRUE(writeFile(path, spec));
    auto bytes = readBytes(path);
    const auto blocks = blockTable(bytes);
    EXPECT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].firstFrame, kBlockStart);
    const auto block = damagedBlock(c);
    bytes.resize(blocks[1].offset);
    bytes.insert(bytes.end(), block.begin(), block.end());
    writeU32(&bytes[32 + 8 + 4], static_cast<uint32_t>(block.size()));
    writeBytes(path, bytes);
    return path;
}

// Frame f as it must read: what lies before the damage, zeros from it on.
std::vector<uint8_t> expectedFrame(uint32_t frame, uint64_t position) {
    auto bytes = fullFrame(frame, kChannels);
    if (frame < kBlockStart) {
        return bytes;
    }
    const uint64_t start = static_cast<uint64_t>(frame - kBlockStart) * kChannels;
    for (uint32_t i = 0; i < kChannels; ++i) {
        if (start + i >= position) {
            bytes[i] = 0;
        }
    }
    return bytes;
}

class DamagePosition : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagePosition, BothReadersKeepEveryByteBeforeTheDamage) {
    const DamageCase c = GetParam();
    TempDir dir;
    const std::string path = damagedFile(dir, c);
    for (int hint : {0, 1}) {
        SCOPED_TRACE(hint == 0 ? "sequential" : "read-ahead");
        LogCapture log;
        auto file = openFile(path, 4);
        ASSERT_TRUE(file);
        file->setUsageHint(hint);
        for (uint32_t f = 0; f < kFrames; ++f) {
            ASSERT_EQ(frameBytes(*file, f), expectedFrame(f, c.position)) << "frame " << f;
        }
        EXPECT_EQ(log.errors(), 1u) << log.text();
        if (hint == 0) {
            const uint32_t damagedFrame =
                kBlockStart + static_cast<uint32_t>(c.position / kChannels);
            EXPECT_EQ(
                log.countStartingWith("Corrupt compressed data in sequence block 1 at frame " +
                                      std::to_string(damagedFrame) + ": "),
                1u)
                << log.text();
        } else {
            EXPECT_EQ(log.countStartingWith("Failed to decompress block 1: "), 1u) << log.text();
        }
    }
}

// With a damage report, both readers hand it the same stretch, from the
// frame the damage lies in to the block's end, and log nothing of it.
TEST_P(DamagePosition, BothReadersReportTheSameStretch) {
    const DamageCase c = GetParam();
    TempDir dir;
    const std::string path = damagedFile(dir, c);
    std::vector<std::vector<FrameDamage::Stretch>> reported;
    for (int hint : {0, 1}) {
        SCOPED_TRACE(hint == 0 ? "sequential" : "read-ahead");
        LogCapture log;
        auto file = openFile(path, 4);
        ASSERT_TRUE(file);
        file->setUsageHint(hint);
        const auto damage = std::make_shared<FrameDamage>();
        FileFastPath::setDamageReport(*file, damage);
        for (uint32_t f = 0; f < kFrames; ++f) {
            ASSERT_EQ(frameBytes(*file, f), expectedFrame(f, c.position)) << "frame " << f;
        }
        EXPECT_EQ(log.errors(), 0u) << log.text();
        reported.push_back(damage->stretches());
    }
    ASSERT_EQ(reported[0].size(), 1u);
    EXPECT_EQ(reported[0][0].first, kBlockStart + static_cast<uint32_t>(c.position / kChannels));
    EXPECT_EQ(reported[0][0].last, kFrames - 1);
    EXPECT_EQ(reported[0][0].cause.rfind("block 1 is damaged: ", 0), 0u) << reported[0][0].cause;
    EXPECT_EQ(reported[1], reported[0]);
}

INSTANTIATE_TEST_SUITE_P(Positions, DamagePosition,
                         ::testing::Values(DamageCase{"atAFrameBoundary", 5000, false},
                                           DamageCase{"oneByteAfterABoundary", 5001, false},
                                           DamageCase{"insideAFrame", 5500, false},
                                           DamageCase{"afterAWholeStoredBlock", 131072, false},
                                           DamageCase{"atTheSecondZstdFrame", 7000, true},
                                           DamageCase{"atALateSecondZstdFrame", 150500, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
