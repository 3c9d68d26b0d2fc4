#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sequence_file::detail {

// A fixed set of threads that run jobs from a bounded queue.
//
// Each job is told the index of the worker that runs it (0 to
// threadCount() - 1), so a caller can keep one expensive state per worker
// (a compression context, a decompression stream) and reuse it across jobs
// without locking: a worker runs one job at a time. submit() blocks the
// producer while the queue is full, which bounds the memory that waits in
// queued jobs. Results are the caller's: a job writes into what it captured,
// and the caller waits for the tickets in the order it submitted them.
//
// Shutting down (or destroying the pool) stops taking work, drops the jobs
// that have not started, lets the running ones finish and joins every
// thread; no job runs afterwards. A pool of 0 threads runs each job on the
// caller's thread inside submit(), as worker 0.
class WorkerPool {
  private:
    struct JobState;

  public:
    using Job = std::function<void(size_t worker)>;

    enum class Outcome { queued, running, done, failed, cancelled };

    // Handle of one submitted job; copies share it, and it stays readable
    // after the pool is gone.
    class Ticket {
      public:
        Ticket() = default;
        Outcome outcome() const;
        // Done, failed or cancelled: the job will never run (again).
        bool finished() const;

      private:
        friend class WorkerPool;
        explicit Ticket(std::shared_ptr<JobState> state);

        std::shared_ptr<JobState> m_state;
    };

    // queueLimit: jobs that may wait for a worker before submit() blocks (at least 1).
    WorkerPool(size_t threads, size_t queueLimit);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    size_t threadCount() const { return m_threads.size(); }

    // Queues the job, waiting while the queue is full. After shutdown() the
    // job is dropped unrun and its ticket reads cancelled. A job must not
    // submit to its own pool: with the queue full it would wait for itself.
    Ticket submit(Job job);
    // Waits until the ticket's job (one of this pool's) has finished or was
    // dropped; true when it ran to its end.
    bool wait(const Ticket& ticket);
    // Waits until no job is queued or running.
    void waitAll();
    // Drops every job that has not started; returns how many were dropped.
    size_t cancelQueued();
    // Drops the ticket's job if it has not started; true when it was dropped.
    // Owners that share a pool give up their own jobs this way, then wait
    // for those already running.
    bool cancel(const Ticket& ticket);
    // Stops taking work, drops queued jobs, waits for running ones, joins the threads.
    void shutdown();

    size_t queuedJobs() const;
    // Producers inside submit() waiting for room in the queue.
    size_t blockedSubmitters() const;

  private:
    // What a ticket shares with its job: the outcome, and the condition its
    // first waiter sleeps on (its thread's own, under the pool's lock). A
    // lock and a condition of every job's own cost little with Linux's
    // threads, but Windows' make system objects for them the first time
    // one is waited for and close them with the job, several calls of the
    // system (under Wine, of its server) for every block written behind or
    // compressed; one condition for all waiters would wake every waiter at
    // every job's end.
    struct JobState {
        std::atomic<Outcome> outcome{Outcome::queued};
        std::condition_variable* waiter = nullptr; // under m_mutex
    };

    struct Entry {
        Job job;
        std::shared_ptr<JobState> state;
    };

    void startThreads(size_t threads);
    void workerLoop(size_t worker);
    // How long a worker that has run out of jobs looks for the next one before it sleeps.
    static constexpr std::chrono::microseconds kLookFor{250};

    // Watches for a queued job or a stop until then, without the lock; true when one came.
    bool awaitWorkBriefly(std::chrono::steady_clock::time_point until) const;
    // With no threads: the job runs on the caller, unless the pool was shut down.
    void runInline(Entry& entry);
    // A job that throws is logged and counted as failed.
    static Outcome runJob(Entry& entry, size_t worker);
    // Releases jobs that will never run and tells the waiters.
    void dropEntries(std::deque<Entry>& dropped);
    // Stores a job's last outcome and wakes whoever waits for a ticket.
    void settle(JobState& state, Outcome outcome);
    // As settle, with the lock held.
    void end(JobState& state, Outcome outcome);
    // The calling thread's condition to sleep on until a job ends.
    static std::condition_variable& threadWake();
    // With the lock held: wakes the waiters for ended jobs, if any sleep.
    void wakeEndWaiters();

    const size_t m_queueLimit;
    mutable std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_spaceFree;
    // A job settled: waitAll() and a ticket's further waiters look again.
    // Only those asleep on it need the call that wakes them.
    std::condition_variable m_jobEnded;
    size_t m_endWaiters = 0;
    std::deque<Entry> m_queue;
    size_t m_running = 0;
    size_t m_blockedSubmitters = 0;
    // Workers asleep on m_workReady, and workers looking for work without
    // the lock: a job needs a wake only when more wait than are looked for.
    size_t m_sleeping = 0;
    size_t m_looking = 0;
    bool m_stopping = false;
    // What a worker looking for work reads without the lock: the queue's
    // length and m_stopping, as they were last set under it.
    std::atomic<size_t> m_queued{0};
    std::atomic<bool> m_stopRequested{false};
    std::vector<std::thread> m_threads;
};

} // namespace sequence_file::detail
