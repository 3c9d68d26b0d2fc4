// The library's logging helper, allocation bounds of opening, and handler
// failures kept inside the library.
#include "AllocationWatch.h"
#include "FileInternals.h"
#include "Fixtures.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "sequence_file/FSEQFile.h"
#include "sequence_file/LibraryLog.h"
#include "sequence_file/V2FSEQFile.h"
#include "sequence_file/handlers/HandlerOptions.h"

#include <functional>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

using sequence_file::detail::FileInternals;
using sequence_file::detail::HandlerOptions;

namespace {

using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::info;

TEST(LibraryLog, OneLinePerTemplateWithoutTheLineBreak) {
    const std::string longText(600, 'x');
    struct Case {
        const char* name;
        std::string text; // logged through "%s"
        std::string line;
    };
    // With the terminating null, 511 characters take 512 bytes and 512 take 513, so these two
    // cases sit on either side of a 512-byte buffer. The last two cases expect the line break to
    // be dropped, whether it is one character or two.
    const Case cases[] = {
        {"short", "plain", "plain"},
        {"511 characters", std::string(511, 'a'), std::string(511, 'a')},
        {"512 characters", std::string(512, 'b'), std::string(512, 'b')},
        {"longer than the first buffer", longText, longText},
        {"line feed", "end\n", "end"},
        {"carriage return and line feed", "end\r\n", "end"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so the expected list holds that case's line alone.
        LogCapture log;
        LOG_ERROR("%s", c.text.c_str());
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{{err, c.line}})) << c.name;
    }
    LogCapture log;
    LOG_INFO("%d channels starting at %d, %llu bytes", 20, 90, 123456789012ull);
    LOG_DEBUG("%c%c", 'm', 'f');
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{{info, "20 channels starting at 90, 123456789012 bytes"},
                                    {debug, "mf"}}));
}

TEST(LibraryLog, LevelOfTheDefaultLoggerApplies) {
    LogCapture log;
    // Debug ranks below info in spdlog, so the first message is dropped and the second kept.
    spdlog::default_logger()->set_level(spdlog::level::info);
    LOG_DEBUG("hidden %d", 1);
    LOG_INFO("shown %d", 2);
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{info, "shown 2"}}));
}

// Claims in a small file never turn into allocations of their size.
TEST(OpenAllocations, BoundedByTheFile) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // In the first two cases the header ends at 52 and 948 channels of one frame fill the rest of
    // the 1000 bytes, so the 4 GB length is the one false claim. In the third, 0xF from byte20 and
    // 0xFF from byte21 join to 0xFFF, 4095 blocks, though the header leaves 32 bytes after its
    // fixed part.
    const Case cases[] = {
        {"extended data of 4 GB", v2Fixed({.chanDataOffset = 52, .channels = 948, .frames = 1})
                                      .edHeader("XY", 52, 0xFFFFFFFFu)
                                      .padTo(1000)
                                      .data()},
        {"extended range list of 4 GB",
         v2Fixed({.chanDataOffset = 52, .minor = 3, .channels = 948, .frames = 1})
             .edHeader("SR", 52, 0xFFFFFFFFu)
             .padTo(1000)
             .data()},
        {"4095 blocks and 255 ranges", v2Fixed({.chanDataOffset = 64,
                                                .varHeaderStart = 64,
                                                .channels = 10,
                                                .frames = 1,
                                                .byte20 = 0xF0,
                                                .byte21 = 0xFF,
                                                .rangeCount = 255})
                                           .padTo(1000)
                                           .data()},
        {"header of 65535 bytes", v2Fixed({.chanDataOffset = 65535}).padTo(1000).data()},
    };
    TempDir dir;
    LogCapture quiet;
    for (const auto& c : cases) {
        const auto path = dir.write("a.fseq", c.bytes);
        // Starts after the file is written, so the test's own write is not counted; each new watch
        // also sets the maximum back to 0.
        AllocationWatch watch;
        auto file = FSEQFile::openFSEQFile(path);
        // Whether the open succeeds is left open: the test bounds the largest single request, not
        // the sum of them.
        EXPECT_LE(watch.largest(), 65536u) << c.name;
    }
}

TEST(HandlerFailure, ThrowingFrameReadIsNullAndLogged) {
    TempDir dir;
    auto file = FSEQFile::openFSEQFile(
        dir.write("d.fseq", v2Fixed({.channels = 4, .frames = 2}).fill(8).data()));
    ASSERT_NE(file, nullptr);
    HandlerOptions options;
    // Not a std::exception.
    options.beforeFrameRead = [](uint32_t frame) { throw static_cast<int>(frame); };
    FileInternals::useHandlerOptions(*file, options);
    LogCapture log;
    EXPECT_EQ(file->getFrame(1), nullptr);
    EXPECT_EQ(log.reports(),
              (std::vector<LogLine>{{err, "Error getting frame from handler No Compression."}}));
}

// A caller that uses a file out of order gets a line saying so, nothing of
// the misplaced call is stored, and a file being written then ends with
// close() false; a file opened for reading is left as it was.
struct MisuseCase {
    const char* name;
    std::function<void(FSEQFile&)> calls;
    std::string line;
    size_t lines;
    bool writes;   // the file was created for writing
    bool complete; // what close() says
};

TEST(CallOrder, CallsOutOfOrderAreLoggedAndFailTheFile) {
    const std::vector<uint8_t> frame(4, 9);
    const auto header = [](FSEQFile& f) { EXPECT_TRUE(f.writeHeader()); };
    const MisuseCase cases[] = {
        {"frame read from a file being written",
         [&](FSEQFile& f) {
             header(f);
             f.addFrame(0, frame.data());
             EXPECT_EQ(f.getFrame(0), nullptr);
             std::vector<uint8_t> out(4);
             EXPECT_FALSE(f.readFrameInto(0, out.data(), 4));
         },
         "Cannot read from FSEQ file (NAME), it was created for writing", 2, true, true},
        {"frame skipped",
         [&](FSEQFile& f) {
             header(f);
             f.addFrame(1, frame.data());
         },
         "Frame 1 of FSEQ file (NAME) is out of order, frame 0 expected, not stored", 1, true,
         false},
        {"frame given twice",
         [&](FSEQFile& f) {
             header(f);
             f.addFrame(0, frame.data());
             f.addFrame(0, frame.data());
         },
         "Frame 0 of FSEQ file (NAME) is out of order, frame 1 expected, not stored", 1, true,
         false},
        {"more frames than the header holds",
         [&](FSEQFile& f) {
             header(f);
             for (uint32_t i = 0; i < 3; ++i) {
                 f.addFrame(i, frame.data());
             }
         },
         "Frame 2 of FSEQ file (NAME) is beyond its 2 frames, not stored", 1, true, false},
        {"frame without data",
         [&](FSEQFile& f) {
             header(f);
             f.addFrame(0, nullptr);
         },
         "Frame 0 of FSEQ file (NAME) has no data, not stored", 1, true, false},
        {"frame before the header", [&](FSEQFile& f) { f.addFrame(0, frame.data()); },
         "Frame 0 of FSEQ file (NAME) comes before its header, not stored", 1, true, false},
        {"header twice",
         [&](FSEQFile& f) {
             header(f);
             EXPECT_FALSE(f.writeHeader());
         },
         "Header of FSEQ file (NAME) is written already", 1, true, false},
        {"frame after the end",
         [&](FSEQFile& f) {
             header(f);
             f.addFrame(0, frame.data());
             f.finalize();
             f.addFrame(1, frame.data());
         },
         "Frame 1 of FSEQ file (NAME) comes after it was finished, not stored", 1, true, false},
        {"finished twice",
         [&](FSEQFile& f) {
             header(f);
             f.addFrame(0, frame.data());
             f.finalize();
             f.finalize();
         },
         "FSEQ file (NAME) is finished already", 1, true, false},
        {"finished before the header", [&](FSEQFile& f) { f.finalize(); },
         "Cannot finish FSEQ file (NAME) before its header", 1, true, false},
        {"frame added to a file being read", [&](FSEQFile& f) { f.addFrame(2, frame.data()); },
         "Cannot add frame 2 to FSEQ file (NAME), it was opened for reading", 1, false, true},
        {"header written into a file being read",
         [&](FSEQFile& f) { EXPECT_FALSE(f.writeHeader()); },
         "Cannot write the header of FSEQ file (NAME), it was opened for reading", 1, false, true},
    };
    TempDir dir;
    const auto source =
        dir.write("source.fseq", v2Fixed({.channels = 4, .frames = 2}).fill(8).data());
    for (const auto& c : cases) {
        for (const auto type : {CompressionType::none, CompressionType::zstd}) {
            for (const int version : {1, 2}) {
                const std::string name = dir.path("out.fseq");
                auto file = c.writes ? FSEQFile::createFSEQFile(name, version, type)
                                     : FSEQFile::openFSEQFile(source);
                ASSERT_NE(file, nullptr) << c.name;
                file->m_seqChannelCount = 4;
                file->m_seqNumPeriods = 2;
                LogCapture log;
                c.calls(*file);
                std::string want = c.line;
                want.replace(want.find("NAME"), 4, c.writes ? name : source);
                EXPECT_EQ(log.count(err, want), c.lines) << c.name << ", version " << version;
                EXPECT_EQ(log.errors(), c.lines) << c.name << ", version " << version;
                EXPECT_EQ(file->close(), c.complete) << c.name << ", version " << version;
            }
        }
    }
}

} // namespace
