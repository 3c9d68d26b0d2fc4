// Frames an uncompressed source stores whole take a faster path into the
// destination (read by its compressing workers, or copied within the kernel);
// the destination's bytes and every log line must be those of the ordinary
// path, which hands each frame over through the frame buffer, for whole and
// cut sources alike.
#include "FileBytes.h"
#include "LogCapture.h"
#include "SequenceFixture.h"
#include "TempDir.h"
#include "converter/ConversionPipeline.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Source {
    const char* name;
    int major;
    size_t cutBytes; // taken off the end of the file
};

struct Destination {
    const char* name;
    std::function<void(ConversionSettings&)> set;
};

struct Outcome {
    int status = 0;
    std::vector<uint8_t> bytes;
    std::string log;
};

Outcome convert(const fs::path& source, const fs::path& output, ConversionSettings settings,
                bool handOver) {
    settings.handOverStoredFrames = handOver;
    Outcome outcome;
    LogCapture capture;
    {
        auto file = FSEQFile::openFSEQFile(source.string());
        EXPECT_TRUE(file);
        if (!file) {
            return outcome;
        }
        outcome.status = ConversionPipeline(settings, *file).run(output.string());
    }
    outcome.log = capture.text();
    outcome.bytes = readBytes(output.string());
    return outcome;
}

TEST(ConversionPaths, StoredFramesGiveTheBytesAndLinesOfFramesHandedOver) {
    const Source sources[] = {
        {"v2", 2, 0}, {"v2CutInsideTheLastFrame", 2, 100}, {"v2CutByFrames", 2, 2 * 4096 + 7},
        {"v1", 1, 0}, {"v1CutInsideTheLastFrame", 1, 100},
    };
    const Destination destinations[] = {
        {"dense",
         [](ConversionSettings& s) {
             s.targetCompression = CompressionType::none;
             s.useSparse = false;
         }},
        {"sparse", [](ConversionSettings& s) { s.targetCompression = CompressionType::none; }},
        {"version1", [](ConversionSettings& s) { s.targetVersionMajor = 1; }},
        {"zstd", [](ConversionSettings& s) { s.targetCompression = CompressionType::zstd; }},
        {"zlib", [](ConversionSettings& s) { s.targetCompression = CompressionType::zlib; }},
    };
    for (const Source& source : sources) {
        TempDir dir;
        SequenceFixture::Spec spec;
        spec.major = source.major;
        spec.channels = 4096;
        spec.frames = 40;
        SequenceFixture::write(dir / "in.fseq", spec);
        if (source.cutBytes > 0) {
            fs::resize_file(dir / "in.fseq", fs::file_size(dir / "in.fseq") - source.cutBytes);
        }
        for (const Destination& destination : destinations) {
            SCOPED_TRACE(std::string(source.name) + " to " + destination.name);
            ConversionSettings settings;
            destination.set(settings);
            // The same name both times: the log names it.
            const Outcome fast = convert(dir / "in.fseq", dir / "out.fseq", settings, true);
            const Outcome ordinary = convert(dir / "in.fseq", dir / "out.fseq", settings, false);
            EXPECT_EQ(fast.status, source.cutBytes > 0 ? 1 : 0); // damage sets the status
            EXPECT_EQ(fast.status, ordinary.status);
            EXPECT_EQ(fast.bytes, ordinary.bytes);
            EXPECT_EQ(fast.log, ordinary.log);
            EXPECT_EQ(source.cutBytes > 0, fast.log.find("[error]") != std::string::npos)
                << fast.log;
        }
    }
}

} // namespace
