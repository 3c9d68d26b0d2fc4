#include "sequence_file/handlers/WorkerPool.h"

#include "LogCapture.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using sequence_file::detail::WorkerPool;

namespace {

// Yields until the condition holds; false if it never comes (a generous
// guard against a hang, not a time goal).
template <typename Condition> bool waitUntil(Condition condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Counts the ends of the threads a job ran on: a job hands its thread this
// watch, whose destructor runs as the thread exits. Threads the runtime
// starts of its own (a sanitizer's, say) are never counted.
struct ThreadEndWatch {
    std::atomic<int>* ended = nullptr;
    ~ThreadEndWatch() {
        if (ended) {
            ++*ended;
        }
    }
};
// One watch per thread; the counter it points to must outlive the thread, not just the job that
// set it.
thread_local ThreadEndWatch t_threadEnd;

// Jobs 0 and 1 hold two of the four workers, which leaves two to run the others. Job 3 frees job
// 1, and the fifth job to end frees job 0. With only two workers, 0 and 1 would block each other's
// release for good.
TEST(WorkerPool, ResultsAreCollectedInSubmissionOrder) {
    // Job 0 finishes last and job 1 waits for job 3, so jobs end out of order.
    WorkerPool pool(4, 8);
    std::latch lastDone(1);
    std::latch thirdDone(1);
    std::mutex mutex;
    std::vector<int> endOrder;
    std::vector<int> results(6, -1);
    std::vector<WorkerPool::Ticket> tickets;
    for (int i = 0; i < 6; ++i) {
        tickets.push_back(pool.submit([&, i](size_t) {
            if (i == 0) {
                lastDone.wait();
            } else if (i == 1) {
                thirdDone.wait();
            }
            // Each job writes its own element, so this needs no lock; the test reads it only after
            // waiting on that job's ticket.
            results[i] = i * i;
            std::lock_guard<std::mutex> lock(mutex);
            endOrder.push_back(i);
            if (i == 3) {
                thirdDone.count_down();
            }
            // Checked under the lock, so exactly one job sees the size at 5 and the latch is
            // counted down once. Job 0 is still waiting then, so the five are jobs 1 to 5.
            if (endOrder.size() == 5) {
                lastDone.count_down();
            }
        }));
    }
    std::vector<int> collected;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(pool.wait(tickets[i]));
        collected.push_back(results[i]);
    }
    EXPECT_EQ(collected, (std::vector<int>{0, 1, 4, 9, 16, 25}));
    EXPECT_EQ(endOrder.back(), 0);
}

TEST(WorkerPool, SubmitBlocksWhileTheQueueIsFull) {
    WorkerPool pool(1, 2);
    std::latch release(1);
    std::atomic<bool> firstRunning{false};
    std::atomic<int> ran{0};
    const auto job = [&](size_t) { ran++; };
    pool.submit([&](size_t) {
        firstRunning = true;
        release.wait();
        ran++;
    });
    // Until the worker has taken the first job, that job fills one of the two queue places and
    // fewer of the producer's jobs would be accepted.
    EXPECT_TRUE(waitUntil([&] { return firstRunning.load(); }));

    std::atomic<int> accepted{0};
    // The third submit blocks, so it needs a thread of its own; the test thread must stay free to
    // open the latch.
    std::thread producer([&] {
        for (int i = 0; i < 3; ++i) {
            pool.submit(job);
            accepted++;
        }
    });
    EXPECT_TRUE(waitUntil([&] { return pool.blockedSubmitters() == 1; }));
    EXPECT_EQ(accepted.load(), 2);
    EXPECT_EQ(pool.queuedJobs(), 2u);

    release.count_down();
    producer.join();
    pool.waitAll();
    EXPECT_EQ(accepted.load(), 3);
    // The held job and the producer's three.
    EXPECT_EQ(ran.load(), 4);
    EXPECT_EQ(pool.blockedSubmitters(), 0u);
}

TEST(WorkerPool, EachWorkerKeepsItsStateAcrossJobs) {
    struct Context {
        std::atomic<int> busy{0};
        int jobs = 0;
        int created = 0;
    };
    constexpr size_t kThreads = 3;
    constexpr int kJobs = 90;
    // Sized once at construction: the atomic member makes a context impossible to move, so the
    // vector could not grow.
    std::vector<Context> contexts(kThreads);
    std::atomic<bool> shared{false};
    {
        WorkerPool pool(kThreads, 4);
        ASSERT_EQ(pool.threadCount(), kThreads);
        for (int i = 0; i < kJobs; ++i) {
            pool.submit([&](size_t worker) {
                // A failed assertion returns from this job only, before the index is used.
                ASSERT_LT(worker, kThreads);
                Context& context = contexts[worker];
                // A count already above zero means another job is running under the same worker
                // index.
                if (context.busy.fetch_add(1) != 0) {
                    shared = true;
                }
                // Plain fields: ThreadSanitizer reports it if two threads ever share a context.
                if (context.created == 0) {
                    context.created = 1;
                }
                context.jobs++;
                context.busy.fetch_sub(1);
            });
        }
        pool.waitAll();
    }
    int jobs = 0;
    int created = 0;
    for (const Context& context : contexts) {
        jobs += context.jobs;
        created += context.created;
    }
    EXPECT_FALSE(shared);
    EXPECT_EQ(jobs, kJobs);
    // At most, not exactly: a worker may get no job at all.
    EXPECT_LE(created, static_cast<int>(kThreads));
}

TEST(WorkerPool, AbandonedHalfwayRunsNoQueuedJobAndLeavesNoThread) {
    // Declared before the pool because the workers add to it as they exit, after their jobs have
    // returned.
    std::atomic<int> workersEnded{0};
    auto pool = std::make_unique<WorkerPool>(2, 4);
    std::latch bothRunning(2);
    std::latch release(1);
    std::atomic<int> ran{0};
    auto held = std::make_shared<int>(0);
    for (int i = 0; i < 2; ++i) {
        pool->submit([&](size_t) {
            t_threadEnd.ended = &workersEnded;
            bothRunning.count_down();
            release.wait();
            ran++;
        });
    }
    // With both workers held, the next four jobs fill the queue of 4 exactly: none starts and no
    // submit blocks.
    bothRunning.wait();
    std::vector<WorkerPool::Ticket> queued;
    for (int i = 0; i < 4; ++i) {
        queued.push_back(pool->submit([&ran, held](size_t) { ran++; }));
    }
    // The test's own reference plus one copy in each of the four queued jobs. Back at 1 later, it
    // shows that cancelling destroyed the jobs and what they captured.
    EXPECT_EQ(held.use_count(), 5);
    EXPECT_EQ(workersEnded.load(), 0);

    // The running jobs end only once destruction has dropped the queued ones.
    std::thread releaser([&] {
        EXPECT_TRUE(waitUntil([&] { return queued.back().finished(); }));
        release.count_down();
    });
    pool.reset();
    releaser.join();

    EXPECT_EQ(ran.load(), 2);
    for (const auto& ticket : queued) {
        EXPECT_EQ(ticket.outcome(), WorkerPool::Outcome::cancelled);
    }
    EXPECT_EQ(held.use_count(), 1);
    // Both workers have ended by the time the pool is gone.
    EXPECT_EQ(workersEnded.load(), 2);
}

TEST(WorkerPool, TakesNoWorkAfterShutdown) {
    WorkerPool pool(2, 2);
    pool.shutdown();
    std::atomic<int> ran{0};
    // A refused job still gives a ticket, already cancelled, so waiting on it returns instead of
    // hanging.
    const auto ticket = pool.submit([&](size_t) { ran++; });
    EXPECT_FALSE(pool.wait(ticket));
    EXPECT_EQ(ticket.outcome(), WorkerPool::Outcome::cancelled);
    EXPECT_EQ(ran.load(), 0);
}

TEST(WorkerPool, CancelledJobsAreReleasedAndTheRestStillRun) {
    WorkerPool pool(1, 8);
    std::latch release(1);
    std::atomic<int> ran{0};
    const auto first = pool.submit([&](size_t) {
        release.wait();
        ran++;
    });
    // If the first job were still queued, it would be cancelled too and the count would be 4, not
    // 3.
    EXPECT_TRUE(waitUntil([&] { return first.outcome() == WorkerPool::Outcome::running; }));
    std::vector<WorkerPool::Ticket> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(pool.submit([&](size_t) { ran++; }));
    }
    EXPECT_EQ(pool.cancelQueued(), 3u);
    release.count_down();
    const auto after = pool.submit([&](size_t) { ran++; });
    // The only worker takes this job after the first one ends, so waiting here covers both jobs
    // counted below.
    EXPECT_TRUE(pool.wait(after));
    for (const auto& ticket : queued) {
        EXPECT_FALSE(pool.wait(ticket));
    }
    EXPECT_EQ(ran.load(), 2);
}

// Owners sharing a pool give up their own queued jobs one by one: the job
// cancelled never runs, the others queued and the one running are left alone.
TEST(WorkerPool, CancellingATicketDropsThatJobAlone) {
    WorkerPool pool(1, 4);
    std::latch release(1);
    std::atomic<int> ran{0};
    const auto running = pool.submit([&](size_t) {
        release.wait();
        ran += 1;
    });
    const auto mine = pool.submit([&](size_t) { ran += 10; });
    const auto theirs = pool.submit([&](size_t) { ran += 100; });
    ASSERT_TRUE(waitUntil([&] { return running.outcome() == WorkerPool::Outcome::running; }));
    EXPECT_FALSE(pool.cancel(running));
    EXPECT_TRUE(pool.cancel(mine));
    EXPECT_FALSE(pool.cancel(mine));
    EXPECT_FALSE(pool.cancel(WorkerPool::Ticket()));
    EXPECT_EQ(pool.queuedJobs(), 1u);
    release.count_down();
    EXPECT_TRUE(pool.wait(running));
    EXPECT_TRUE(pool.wait(theirs));
    EXPECT_FALSE(pool.wait(mine));
    EXPECT_EQ(mine.outcome(), WorkerPool::Outcome::cancelled);
    EXPECT_EQ(ran.load(), 101);
}

TEST(WorkerPool, OneThreadRunsJobsOneByOneInOrder) {
    // With room for one queued job, submit has to wait for the worker again and again, so order is
    // checked under blocking too.
    WorkerPool pool(1, 1);
    std::vector<int> order; // written by the one worker only
    std::vector<size_t> workers;
    std::vector<WorkerPool::Ticket> tickets;
    for (int i = 0; i < 20; ++i) {
        tickets.push_back(pool.submit([&, i](size_t worker) {
            order.push_back(i);
            workers.push_back(worker);
        }));
    }
    for (const auto& ticket : tickets) {
        ASSERT_TRUE(pool.wait(ticket));
    }
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(order, expected);
    // Parentheses matter: this is twenty zeros, the sole worker's index, while braces would make
    // the two elements 20 and 0.
    EXPECT_EQ(workers, std::vector<size_t>(20, 0));
}

TEST(WorkerPool, WithoutThreadsJobsRunOnTheCaller) {
    WorkerPool pool(0, 1);
    EXPECT_EQ(pool.threadCount(), 0u);
    std::thread::id ranOn;
    // No valid index here, so the check for 0 proves that the job wrote it.
    size_t workerSeen = 99;
    const auto ticket = pool.submit([&](size_t worker) {
        ranOn = std::this_thread::get_id();
        workerSeen = worker;
    });
    // The job ran inside submit, so the ticket is done without a wait and plain variables suffice.
    EXPECT_EQ(ticket.outcome(), WorkerPool::Outcome::done);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(workerSeen, 0u);
}

TEST(WorkerPool, AJobThatThrowsFailsAloneAndThePoolGoesOn) {
    LogCapture log;
    WorkerPool pool(1, 2);
    const auto bad = pool.submit([](size_t) { throw std::runtime_error("out of memory"); });
    std::atomic<int> ran{0};
    // Goes to the same single worker, so it runs only if that thread survived the exception.
    const auto good = pool.submit([&](size_t) { ran++; });
    EXPECT_FALSE(pool.wait(bad));
    EXPECT_EQ(bad.outcome(), WorkerPool::Outcome::failed);
    EXPECT_TRUE(pool.wait(good));
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(log.contains(spdlog::level::err, "Worker job failed: out of memory"));
}

} // namespace
