// Worker counts follow the processors the process may run on, not the
// machine's: held to one, a conversion starts no thread at all.
#include "sequence_file/UsableCpus.h"

#include "HandlerTestSupport.h"
#include "ProcessState.h"
#include "TempDir.h"
#include "sequence_file/FileFastPath.h"
#include "sequence_file/handlers/ZstdBlockCodec.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using sequence_file::detail::FileFastPath;
using sequence_file::detail::UsableCpus;
using sequence_file::detail::ZstdBlockCodec;

namespace {

struct Seen {
    unsigned cpus = 0;
    // Threads the process has started when a compressed file is half written.
    unsigned threads = UINT32_MAX;
};

// In a child held to the first `allowed` processors, the threads that the
// work has started when it reports back (it returns false when it failed).
// The child of a fork has only the thread that forked, whatever the test
// program runs.
Seen seenOnProcessors(unsigned allowed, const std::function<bool(size_t before, Seen&)>& work) {
    int result[2];
    if (::pipe(result) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (unsigned cpu = 0; cpu < allowed; ++cpu) {
            CPU_SET(cpu, &set);
        }
        Seen seen;
        const size_t before = runningThreads();
        if (::sched_setaffinity(0, sizeof set, &set) == 0) {
            seen.cpus = UsableCpus::count();
            if (!work(before, seen)) {
                seen.threads = UINT32_MAX;
            }
        }
        const bool sent = ::write(result[1], &seen, sizeof seen) == sizeof seen;
        ::_exit(sent ? 0 : 1);
    }
    ::close(result[1]);
    Seen seen;
    if (::read(result[0], &seen, sizeof seen) != sizeof seen) {
        seen = {};
    }
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return seen;
}

// Threads started when a compressed file is half written.
Seen seenWriting(unsigned allowed, CompressionType type, const std::string& path) {
    return seenOnProcessors(allowed, [&](size_t before, Seen& seen) {
        WriteSpec spec;
        spec.frames = 400;
        spec.type = type;
        auto file = FSEQFile::createFSEQFile(path, 2, type);
        file->m_seqChannelCount = spec.channels;
        file->m_seqNumPeriods = spec.frames;
        if (!file->writeHeader()) {
            return false;
        }
        for (uint32_t f = 0; f < spec.frames / 2; ++f) {
            file->addFrame(f, fullFrame(f, spec.channels).data());
        }
        seen.threads = static_cast<unsigned>(runningThreads() - before);
        return true;
    });
}

TEST(UsableCpus, WorkersFollowTheProcessorsTheProcessMayUse) {
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "one processor: nothing to narrow";
    }
    TempDir dir;
    for (CompressionType type : {CompressionType::zstd, CompressionType::zlib}) {
        SCOPED_TRACE(compressionTypeName(type));
        const Seen one = seenWriting(1, type, dir.path("one.fseq"));
        EXPECT_EQ(one.cpus, 1u);
        EXPECT_EQ(one.threads, 0u);
        const Seen two = seenWriting(2, type, dir.path("two.fseq"));
        EXPECT_EQ(two.cpus, 2u);
        // Two compressing workers and the thread that writes behind (a
        // sanitizer's runtime may add its own).
        EXPECT_GE(two.threads, 3u);
    }
}

// A zstd file read in order (decoded ahead) while a zstd file is written:
// reader and writer share the process's workers, one per processor, and
// the one thread that writes behind. Each with workers of its own, that
// was twice the processors and one.
TEST(UsableCpus, ReadingWhileWritingSharesOneSetOfWorkers) {
    const unsigned allowed = std::min(std::thread::hardware_concurrency(), 4u);
    if (allowed < 3) {
        GTEST_SKIP() << "too few processors to tell one set of workers from two";
    }
    TempDir dir;
    WriteSpec spec;
    spec.frames = 2000;
    spec.channels = 4096;
    spec.threads = allowed;
    const std::string source = dir.path("source.fseq");
    ASSERT_TRUE(writeFile(source, spec));
    const Seen seen = seenOnProcessors(allowed, [&](size_t before, Seen& result) {
        auto in = FSEQFile::openFSEQFile(source);
        if (!in) {
            return false;
        }
        in->setUsageHint(1);
        in->prepareRead({{0, spec.channels}}, 0);
        auto out = FSEQFile::createFSEQFile(dir.path("copy.fseq"), 2, CompressionType::zstd);
        out->copyHeaderFrom(*in);
        if (!out->writeHeader()) {
            return false;
        }
        std::vector<uint8_t> frame(spec.channels);
        unsigned most = 0;
        for (uint32_t f = 0; f < spec.frames; ++f) {
            auto data = in->getFrame(f);
            if (!data || !data->readFrame(frame.data(), spec.channels)) {
                return false;
            }
            out->addFrame(f, frame.data());
            most = std::max(most, static_cast<unsigned>(runningThreads() - before));
        }
        result.threads = most;
        out->finalize();
        return out->close() && handlerStatistics(*in).readAheadThreads > 0;
    });
    ASSERT_EQ(seen.cpus, allowed);
    ASSERT_NE(seen.threads, UINT32_MAX) << "the copy failed or did not read ahead";
    // A sanitizer's runtime may add a thread of its own.
    EXPECT_GE(seen.threads, allowed);
    EXPECT_LE(seen.threads, allowed + 2);
}

// Held to one processor, the process's workers are no threads at all: a
// job runs on the caller's thread inside submit. A file that plans for
// more processors (its blocks compressed in pieces, their frames left in
// the source) then hands over a block that must wait for room beside the
// one before it, which only that same thread can write: no block may wait.
TEST(UsableCpus, BlocksInPiecesOnOneProcessorNeverWaitForRoom) {
    TempDir dir;
    constexpr uint32_t kChannels = 65536;
    constexpr uint32_t kFrames = 120;
    const auto frames = noiseFrames(kFrames, kChannels);
    const auto source = uncompressedSource(dir.path("noise.fseq"), frames);
    ASSERT_TRUE(source);
    // Blocks of eight frames, read a frame at a time; room for two
    // workers' compressors and frames, the output of the block written
    // next, and a quarter of a later block's output.
    WriteSpec spec;
    spec.frames = kFrames;
    spec.channels = kChannels;
    spec.level = 3;
    spec.threads = 4;
    spec.blockLimit = 16;
    spec.minPiecedBlock = 1;
    spec.pieceBytes = kChannels;
    const uint64_t blockBytes = 8 * uint64_t{kChannels};
    const ZstdBlockCodec codec(4);
    spec.maxBytesInFlight = codec.outputBound(blockBytes) +
                            2 * (codec.pieceCompressorMemory(spec.level, blockBytes) + kChannels) +
                            blockBytes / 4;
    const std::string path = dir.path("pieced.fseq");
    const Seen seen = seenOnProcessors(1, [&](size_t, Seen& result) {
        ::alarm(30); // a block that waits for good ends the child
        auto file = createFile(path, spec);
        if (!file || !file->writeHeader() ||
            FileFastPath::addStoredFrames(*file, 0, kFrames, source) != kFrames) {
            return false;
        }
        file->finalize();
        const auto statistics = handlerStatistics(*file);
        result.threads = 0;
        return statistics.pieced && statistics.framesPerBlock == 8 && file->close();
    });
    ASSERT_EQ(seen.cpus, 1u) << "the child did not finish: a block waited for good";
    ASSERT_NE(seen.threads, UINT32_MAX) << "not written in pieces of 8 frames, or failed";
    auto reread = openFile(path, 1);
    ASSERT_TRUE(reread);
    for (uint32_t f = 0; f < kFrames; ++f) {
        ASSERT_EQ(frameBytes(*reread, f), frames[f]) << "frame " << f;
    }
}

} // namespace
