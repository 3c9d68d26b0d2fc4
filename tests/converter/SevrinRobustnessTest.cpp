// Damaged compressed sources convert with the documented zeros and
// messages, and what comes out is itself a clean file; and a long series of
// conversions leaves nothing behind.
#include "FileBytes.h"
#include "FileInternals.h"
#include "LogCapture.h"
#include "LogText.h"
#include "ProcessState.h"
#include "SequenceFixture.h"
#include "Sevrin.h"
#include "TempDir.h"
#include "converter/ConversionPipeline.h"
#include "sequence_file/UsableCpus.h"
#include "sequence_file/V2FSEQFile.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostream>

using sequence_file::detail::FileInternals;
using sequence_file::detail::UsableCpus;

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

using FrameIndex = std::vector<std::pair<uint32_t, uint64_t>>;

// A file of about 20 blocks; returns its block index (first frame, offset).
FrameIndex writeCompressed(const fs::path& path, CompressionType type) {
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
    return FileInternals::blockIndex(dynamic_cast<V2FSEQFile&>(*file));
}

void damage(const fs::path& path, uint64_t at, size_t length) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(std::string(length, '\xA5').data(), static_cast<std::streamsize>(length));
}

enum class Harm {
    overwrite, // bytes in the middle of block 6
    cut,       // the file ends in the middle of block 6
    cutLast,   // the file ends in the middle of its last block
    cutFrame,  // an uncompressed file ends in the middle of frame 150
};

struct Damage {
    const char* name;
    CompressionType type;
    Harm harm;
    // The destination is the source itself.
    bool inPlace;
    // The run's lines of error level and above, in order.
    std::vector<std::string> lines;
};

// Parameters print by name, so the labels ctest lists stay the same from run to run.
void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

// Where the harm begins: the first frame that cannot be read whole is in
// the block that begins there.
uint32_t harm(const fs::path& path, const Damage& d, const FrameIndex& blocks) {
    const size_t last = blocks.size() - 1;
    switch (d.harm) {
    case Harm::overwrite:
        damage(path, (blocks[6].second + blocks[7].second) / 2, 48);
        return blocks[6].first;
    case Harm::cut:
        fs::resize_file(path, blocks[6].second + (blocks[7].second - blocks[6].second) / 2);
        return blocks[6].first;
    case Harm::cutLast:
        fs::resize_file(path, (blocks[last].second + fs::file_size(path)) / 2);
        return blocks[last].first;
    case Harm::cutFrame:
        fs::resize_file(path, fs::file_size(path) - (kFrames - 150) * kChannels + kChannels / 2);
        return 150;
    }
    return 0;
}

// The lines of error level and above, in order.
std::vector<std::string> reportedLines(const std::string& output) {
    const LogText text(output);
    auto lines = text.linesWith("[error]");
    const auto critical = text.linesWith("[critical]");
    lines.insert(lines.end(), critical.begin(), critical.end());
    return lines;
}

class DamagedSource : public testing::TestWithParam<Damage> {};

// Damage is never silent: every frame that can be read is written, the
// rest as zeros, a line tells each stretch that could not be read, and the
// run ends with 1. A source converted in place is left as it was.
TEST_P(DamagedSource, ConvertsWhatCanBeReadAndEndsWithOne) {
    const Damage& d = GetParam();
    TempDir dir;
    const auto blocks = writeCompressed(dir / "show.fseq", d.type);
    ASSERT_TRUE(d.type == CompressionType::none || blocks.size() > 10u);
    const uint32_t damagedFrom = harm(dir / "show.fseq", d, blocks);
    const auto before = SequenceFixture::fileBytes(dir / "show.fseq");

    const std::string output = d.inPlace ? "show.fseq" : "out.fseq";
    const auto run = Sevrin::run(dir.path(), {"-i", "show.fseq", "-o", output, "-c", "none"});
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_EQ(reportedLines(run.output), d.lines) << run.output;
    if (d.inPlace) {
        EXPECT_EQ(SequenceFixture::fileBytes(dir / "show.fseq"), before);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"show.fseq"});
        return;
    }

    LogCapture log;
    auto out = SequenceFixture::open(dir / "out.fseq");
    ASSERT_TRUE(out);
    ASSERT_EQ(out->m_seqNumPeriods, kFrames);
    const uint32_t damagedTo = d.harm == Harm::overwrite ? blocks[7].first : kFrames;
    for (uint32_t i = 0; i < kFrames; ++i) {
        const auto frame = SequenceFixture::readFrame(*out, i);
        if (i < damagedFrom || i >= damagedTo) {
            ASSERT_EQ(frame, frameBytes(i)) << "frame " << i;
        } else if ((d.harm == Harm::cut && i >= blocks[7].first) ||
                   (d.harm == Harm::cutFrame && i > damagedFrom)) {
            ASSERT_EQ(frame, std::vector<uint8_t>(kChannels, 0)) << "frame " << i;
        }
    }
    EXPECT_EQ(log.text().find("[error]"), std::string::npos) << log.text();
}

std::string stretch(uint32_t first, uint32_t last, const std::string& cause) {
    return "[error] Frames " + std::to_string(first) + " to " + std::to_string(last) +
           " of the input file cannot be read whole (" + cause +
           "): what cannot be read is written as zeros";
}

std::string closing(uint32_t frames) {
    return "[critical] The input file is damaged: " + std::to_string(frames) +
           " of its 300 frames could not be read whole; what could not be read was written as "
           "zeros";
}

std::string notReplaced(uint32_t frames) {
    return "[critical] The input file is damaged: " + std::to_string(frames) +
           " of its 300 frames could not be read whole, so it was not replaced";
}

std::string tableRunsPast(uint64_t bytes) {
    return "[error] FSEQ block table runs past the end of the channel data (" +
           std::to_string(bytes) + " bytes).  File is truncated or corrupt.";
}

const std::string kPartOfFrame = stretch(150, 150, "the file holds only part of them");
const std::string kPastEnd =
    "[error] Frames 151 to 299 of the input file lie past its end (149 frames): they are "
    "written as zeros";
const std::string kNoData = "their block holds no data";

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedSource,
    testing::Values(
        Damage{"zstdDamaged",
               CompressionType::zstd,
               Harm::overwrite,
               false,
               {stretch(90, 105, "block 6 is damaged: Data corruption detected"), closing(16)}},
        Damage{"zlibDamaged",
               CompressionType::zlib,
               Harm::overwrite,
               false,
               {stretch(97, 105, "block 6 is damaged: invalid distance too far back"), closing(9)}},
        Damage{"zstdCut",
               CompressionType::zstd,
               Harm::cut,
               false,
               {tableRunsPast(5499), stretch(90, 105, "block 6 is cut short"),
                stretch(106, 299, kNoData), closing(210)}},
        Damage{"zlibCut",
               CompressionType::zlib,
               Harm::cut,
               false,
               {tableRunsPast(15227), stretch(97, 105, "block 6 is cut short"),
                stretch(106, 299, kNoData), closing(203)}},
        Damage{"zstdCutInLastBlock",
               CompressionType::zstd,
               Harm::cutLast,
               false,
               {stretch(298, 299, "block 19 is cut short"), closing(2)}},
        Damage{"zlibCutInLastBlock",
               CompressionType::zlib,
               Harm::cutLast,
               false,
               {stretch(298, 299, "block 19 is cut short"), closing(2)}},
        Damage{"uncompressedCut",
               CompressionType::none,
               Harm::cutFrame,
               false,
               {kPartOfFrame, kPastEnd, closing(150)}},
        Damage{"zstdDamagedInPlace",
               CompressionType::zstd,
               Harm::overwrite,
               true,
               {stretch(90, 105, "block 6 is damaged: Data corruption detected"), notReplaced(16)}},
        Damage{"uncompressedCutInPlace",
               CompressionType::none,
               Harm::cutFrame,
               true,
               {kPartOfFrame, kPastEnd, notReplaced(150)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Reading in order decodes a compressed source's next blocks on worker
// threads: whatever the damage, the destination's bytes and every line are
// those of reading block by block (the line saying how the source is read
// aside).
TEST(DamagedSourceReadAhead, GivesTheBytesAndLinesOfReadingBlockByBlock) {
    struct Outcome {
        int status = 0;
        std::vector<uint8_t> bytes;
        std::vector<LogLine> lines;
        bool readAhead = false;
    };
    const auto convert = [](const fs::path& dir, bool decodeAhead) {
        Outcome outcome;
        LogCapture log;
        {
            auto source = FSEQFile::openFSEQFile((dir / "show.fseq").string());
            EXPECT_TRUE(source);
            if (!source) {
                return outcome;
            }
            ConversionSettings settings;
            settings.targetCompression = CompressionType::none;
            settings.decodeAhead = decodeAhead;
            outcome.status = ConversionPipeline(settings, *source).run((dir / "out.fseq").string());
        }
        for (const LogLine& line : log.lines()) {
            if (line.text.find("Bulk read") == std::string::npos) {
                outcome.lines.push_back(line);
            }
            outcome.readAhead |= line.text.starts_with("  Bulk read: ");
        }
        outcome.bytes = SequenceFixture::fileBytes(dir / "out.fseq");
        return outcome;
    };
    for (CompressionType type : {CompressionType::zstd, CompressionType::zlib}) {
        for (Harm h : {Harm::overwrite, Harm::cut, Harm::cutLast}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(type)) + " harm " +
                         std::to_string(static_cast<int>(h)));
            TempDir dir;
            const auto blocks = writeCompressed(dir / "show.fseq", type);
            harm(dir / "show.fseq", Damage{"", type, h, false, {}}, blocks);
            const Outcome ahead = convert(dir.path(), true);
            const Outcome byBlock = convert(dir.path(), false);
            EXPECT_EQ(ahead.status, 1);
            EXPECT_EQ(ahead.status, byBlock.status);
            EXPECT_EQ(ahead.lines, byBlock.lines);
            EXPECT_EQ(ahead.bytes, byBlock.bytes);
            EXPECT_FALSE(byBlock.readAhead);
            // Both decode ahead wherever the process may use two processors
            // (the converter always sets a damage report).
            if (UsableCpus::count() > 1) {
                EXPECT_TRUE(ahead.readAhead);
            }
        }
    }
}

// zstd blocks carry a checksum of their content: one changed byte anywhere
// in a block is damage, also where the block still decodes, and both readers
// tell it alike.
TEST(DamagedSourceChecksum, ChangedByteAnywhereInABlockEndsWithOne) {
    TempDir dir;
    const auto blocks = writeCompressed(dir / "clean.fseq", CompressionType::zstd);
    const auto clean = SequenceFixture::fileBytes(dir / "clean.fseq");
    const uint64_t begin = blocks[6].second;
    const uint64_t length = blocks[7].second - begin;
    for (uint64_t at = 0; at < length; at += std::max<uint64_t>(length / 24, 1)) {
        SCOPED_TRACE(at);
        auto changed = clean;
        changed[begin + at] ^= 0x10;
        writeBytes(dir / "show.fseq", changed);
        std::vector<std::string> lines[2];
        for (bool decodeAhead : {false, true}) {
            LogCapture log;
            auto source = FSEQFile::openFSEQFile((dir / "show.fseq").string());
            ASSERT_TRUE(source);
            ConversionSettings settings;
            settings.targetCompression = CompressionType::none;
            settings.decodeAhead = decodeAhead;
            EXPECT_EQ(ConversionPipeline(settings, *source).run((dir / "out.fseq").string()), 1);
            lines[decodeAhead] = reportedLines(log.text());
        }
        EXPECT_EQ(lines[0], lines[1]);
        ASSERT_FALSE(lines[0].empty());
        EXPECT_NE(lines[0][0].find("(block 6 is damaged: "), std::string::npos) << lines[0][0];
    }
}

// A source that shrinks while it is converted: the frames it no longer
// holds are told in one line, not one per frame, also when the
// compressing workers read them.
TEST(DamagedSourceWhileConverting, FramesGoneAreOneStretch) {
    TempDir dir;
    for (CompressionType type : {CompressionType::zstd, CompressionType::none}) {
        writeCompressed(dir / "show.fseq", CompressionType::none);
        auto source = FSEQFile::openFSEQFile((dir / "show.fseq").string());
        ASSERT_TRUE(source);
        fs::resize_file(dir / "show.fseq", source->channelDataOffset() + 100 * kChannels + 10);
        ConversionSettings settings;
        settings.targetCompression = type;
        LogCapture log;
        EXPECT_EQ(ConversionPipeline(settings, *source).run((dir / "out.fseq").string()), 1);
        EXPECT_EQ(reportedLines(log.text()),
                  (std::vector<std::string>{stretch(100, 100, "the file holds only part of them"),
                                            stretch(101, 299, "the file holds nothing of them"),
                                            closing(200)}))
            << log.text();
    }
}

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
