// Worker counts follow the processors the process may run on, not the
// machine's: held to one, a conversion starts no thread at all.
#include "sequence_file/UsableCpus.h"

#include "HandlerTestSupport.h"
#include "ProcessState.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct Seen {
    unsigned cpus = 0;
    // Threads the process has started when a compressed file is half written.
    unsigned threads = UINT32_MAX;
};

// In a child held to the first `allowed` processors. The child of a fork
// has only the thread that forked, whatever the test program runs.
Seen seenOnProcessors(unsigned allowed, CompressionType type, const std::string& path) {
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
            WriteSpec spec;
            spec.frames = 400;
            spec.type = type;
            auto file = FSEQFile::createFSEQFile(path, 2, type);
            file->m_seqChannelCount = spec.channels;
            file->m_seqNumPeriods = spec.frames;
            if (file->writeHeader()) {
                for (uint32_t f = 0; f < spec.frames / 2; ++f) {
                    file->addFrame(f, fullFrame(f, spec.channels).data());
                }
                seen.threads = static_cast<unsigned>(runningThreads() - before);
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

TEST(UsableCpus, WorkersFollowTheProcessorsTheProcessMayUse) {
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "one processor: nothing to narrow";
    }
    TempDir dir;
    for (CompressionType type : {CompressionType::zstd, CompressionType::zlib}) {
        SCOPED_TRACE(compressionTypeName(type));
        const Seen one = seenOnProcessors(1, type, dir.path("one.fseq"));
        EXPECT_EQ(one.cpus, 1u);
        EXPECT_EQ(one.threads, 0u);
        const Seen two = seenOnProcessors(2, type, dir.path("two.fseq"));
        EXPECT_EQ(two.cpus, 2u);
        // Two compressing workers and the thread that writes behind (a
        // sanitizer's runtime may add its own).
        EXPECT_GE(two.threads, 3u);
    }
}

} // namespace
