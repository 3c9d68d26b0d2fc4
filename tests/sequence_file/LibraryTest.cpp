// The library's logging helper, allocation bounds of opening, and handler
// failures kept inside the library.
#include "AllocationWatch.h"
#include "FileInternals.h"
#include "Fixtures.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "ThrowingHandler.h"
#include "sequence_file/FSEQFile.h"
#include "sequence_file/LibraryLog.h"
#include "sequence_file/V2FSEQFile.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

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
    const Case cases[] = {
        {"short", "plain", "plain"},
        {"511 characters", std::string(511, 'a'), std::string(511, 'a')},
        {"512 characters", std::string(512, 'b'), std::string(512, 'b')},
        {"longer than the first buffer", longText, longText},
        {"line feed", "end\n", "end"},
        {"carriage return and line feed", "end\r\n", "end"},
    };
    for (const auto& c : cases) {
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
        AllocationWatch watch;
        auto file = FSEQFile::openFSEQFile(path);
        EXPECT_LE(watch.largest(), 65536u) << c.name;
    }
}

TEST(HandlerFailure, ThrowingFrameReadIsNullAndLogged) {
    TempDir dir;
    auto file = FSEQFile::openFSEQFile(
        dir.write("d.fseq", v2Fixed({.channels = 4, .frames = 2}).fill(8).data()));
    ASSERT_NE(file, nullptr);
    auto& v2 = dynamic_cast<V2FSEQFile&>(*file);
    FileInternals::setHandler(v2, std::make_unique<ThrowingHandler>(&v2));
    LogCapture log;
    EXPECT_EQ(file->getFrame(1), nullptr);
    EXPECT_EQ(log.reports(),
              (std::vector<LogLine>{{err, "Error getting frame from handler No Compression."}}));
}

} // namespace
