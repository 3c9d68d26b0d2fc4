// Damaged compressed sources convert with the documented zeros and
// messages, and what comes out is itself a clean file; and a long series of
// conversions leaves nothing behind.
#include "LogCapture.h"
#include "LogText.h"
#include "ProcessState.h"
#include "SequenceFixture.h"
#include "Sevrin.h"
#include "TempDir.h"
#include "converter/ConversionPipeline.h"
#include "sequence_file/V2FSEQFile.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostream>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFrames = 300;
constexpr uint32_t kChannels = 4096;

std::vector<uint8_t> frameBytes(uint32_t frame) {
    std::vector<uint8_t> bytes(kChannels);
    for (uint32_t c = 0; c < kChannels; ++c) {
        bytes[c] = SequenceFixture::channelValue(frame, c);
    }
    return bytes;
}

// A file of about 20 blocks; returns its block index (first frame, offset).
std::vector<std::pair<uint32_t, uint64_t>> writeCompressed(const fs::path& path,
                                                           CompressionType type) {
    auto file = FSEQFile::createFSEQFile(path.string(), 2, type, -99);
    file->m_seqNumPeriods = kFrames;
    file->m_seqChannelCount = kChannels;
    file->m_seqStepTime = 25;
    EXPECT_TRUE(file->writeHeader());
    for (uint32_t i = 0; i < kFrames; ++i) {
        file->addFrame(i, frameBytes(i).data());
    }
    file->finalize();
    EXPECT_TRUE(file->close());
    return dynamic_cast<V2FSEQFile&>(*file).m_frameOffsets;
}

void damage(const fs::path& path, uint64_t at, size_t length) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(std::string(length, '\xA5').data(), static_cast<std::streamsize>(length));
}

struct Damage {
    const char* name;
    CompressionType type;
    bool truncate;      // else bytes in the middle of block 6 are overwritten
    const char* report; // the line that reports it, if any
};

// Parameters print by name, so the labels ctest lists stay the same from run to run.
void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

class DamagedSource : public testing::TestWithParam<Damage> {};

TEST_P(DamagedSource, ConvertsWithZerosFromTheDamageOn) {
    const Damage& d = GetParam();
    TempDir dir;
    const auto blocks = writeCompressed(dir / "show.fseq", d.type);
    ASSERT_GT(blocks.size(), 10u);
    const uint32_t damagedFrom = blocks[6].first;
    if (d.truncate) {
        fs::resize_file(dir / "show.fseq",
                        blocks[6].second + (blocks[7].second - blocks[6].second) / 2);
    } else {
        damage(dir / "show.fseq", (blocks[6].second + blocks[7].second) / 2, 48);
    }

    const auto run = Sevrin::run(dir.path(), {"-i", "show.fseq", "-o", "out.fseq", "-c", "none"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    if (d.report) {
        EXPECT_FALSE(LogText(run.output).linesWith(d.report).empty()) << run.output;
    }

    LogCapture log;
    auto out = SequenceFixture::open(dir / "out.fseq");
    ASSERT_TRUE(out);
    ASSERT_EQ(out->m_seqNumPeriods, kFrames);
    uint32_t intact = 0;
    for (uint32_t i = 0; i < kFrames; ++i) {
        const auto frame = SequenceFixture::readFrame(*out, i);
        if (i < damagedFrom) {
            ASSERT_EQ(frame, frameBytes(i)) << "frame " << i;
        } else if (d.truncate && i >= blocks[7].first) {
            ASSERT_EQ(frame, std::vector<uint8_t>(kChannels, 0)) << "frame " << i;
        } else if (!d.truncate && i >= blocks[7].first) {
            intact += frame == frameBytes(i); // blocks after the damaged one decode again
        }
    }
    if (!d.truncate) {
        EXPECT_EQ(intact, kFrames - blocks[7].first);
    }
    EXPECT_EQ(log.text().find("[error]"), std::string::npos) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedSource,
    testing::Values(Damage{"zstdTruncated", CompressionType::zstd, true,
                           "FSEQ block table runs past the end of the channel data"},
                    Damage{"zlibTruncated", CompressionType::zlib, true,
                           "FSEQ block table runs past the end of the channel data"},
                    Damage{"zstdDamaged", CompressionType::zstd, false,
                           "Corrupt compressed data in sequence block 6 at frame"},
                    Damage{"zlibDamaged", CompressionType::zlib, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Control characters of a name are shown escaped in every log line, the
// library's and the converter's: no name can break a line or forge one, so
// the JSON line stays the only line that starts with "{" and carries the
// name with its own JSON escaping.
TEST(SevrinLogLines, NamesCannotForgeALine) {
    const std::string forged = "a\n{\"Name\": \"fake.fseq\"}\n\t\x1b[31m.fseq";
    const std::string shown = "a\\n{\"Name\": \"fake.fseq\"}\\n\\t\\x1b[31m.fseq";
    for (bool exists : {true, false}) {
#ifdef _WIN32
        if (exists) {
            continue; // a Windows file name holds no control characters
        }
#endif
        SCOPED_TRACE(exists ? "source" : "missing source");
        TempDir dir;
        if (exists) {
            SequenceFixture::write(dir / forged, {});
        }
        auto result = Sevrin::run(dir.path(), {"-i", forged, "-j", "-o", "out.fseq"});
        EXPECT_EQ(result.exitStatus, exists ? 0 : 1) << result.output;
        EXPECT_EQ(result.output.find_first_of("\t\x1b"), std::string::npos) << result.output;
        const LogText log(result.output);
        std::vector<std::string> jsonLines;
        for (const auto& line : log.lines()) {
            if (line.rfind('{', 0) == 0) {
                jsonLines.push_back(line);
            }
        }
        ASSERT_EQ(jsonLines.size(), exists ? 1u : 0u) << result.output;
        if (exists) {
            EXPECT_EQ(nlohmann::json::parse(jsonLines[0])["Name"], forged);
            EXPECT_EQ(log.linesWith("seqFilename           : " + shown).size(), 1u)
                << result.output;
        } else {
            EXPECT_TRUE(log.contains("[critical] Error opening input file: " + shown))
                << result.output;
            EXPECT_EQ(log.linesWith("(" + shown + ")").size(), 1u) << result.output;
        }
    }
}

// Two hundred conversions of mixed kinds in one process, as a batch job
// would run them: every one succeeds, and no descriptor or temporary file
// is left over.
TEST(ConversionSoak, TwoHundredConversionsLeaveNothingBehind) {
#ifdef _WIN32
    GTEST_SKIP() << "counts the open descriptors in /proc/self/fd";
#endif
    TempDir dir;
    SequenceFixture::Spec spec;
    spec.frames = 40;
    spec.channels = 300;
    SequenceFixture::write(dir / "source.fseq", spec);
    const size_t descriptors = openDescriptors();
    LogCapture quiet;
    int failures = 0;
    for (int i = 0; i < 200; ++i) {
        ConversionSettings s;
        switch (i % 5) {
        case 0:
            s.targetVersionMajor = 1;
            break;
        case 1:
            s.useSparse = false;
            s.targetCompression = CompressionType::none;
            break;
        case 2:
            s.targetVersionMinor = 2;
            s.channelRanges = {{0, 50}, {100, 20}};
            s.channelTotal = 70;
            s.targetCompression = CompressionType::none;
            break;
        case 3:
            s.targetCompression = CompressionType::zstd;
            break;
        default:
            s.targetCompression = CompressionType::zlib;
            break;
        }
        auto source = FSEQFile::openFSEQFile((dir / "source.fseq").string());
        ASSERT_TRUE(source);
        failures += ConversionPipeline(s, *source).run((dir / "out.fseq").string()) != 0;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.fseq", "source.fseq"}));
}

} // namespace
