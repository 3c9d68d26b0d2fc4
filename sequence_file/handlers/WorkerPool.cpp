#include "handlers/WorkerPool.h"

#include "LibraryLog.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

namespace sequence_file::detail {

WorkerPool::Ticket::Ticket(std::shared_ptr<JobState> state) : m_state(std::move(state)) {}

WorkerPool::Outcome WorkerPool::Ticket::outcome() const {
    return m_state ? m_state->outcome.load() : Outcome::cancelled;
}

bool WorkerPool::Ticket::finished() const {
    const Outcome now = outcome();
    return now != Outcome::queued && now != Outcome::running;
}

WorkerPool::WorkerPool(size_t threads, size_t queueLimit)
    : m_queueLimit(std::max<size_t>(queueLimit, 1)) {
    startThreads(threads);
}

WorkerPool::~WorkerPool() {
    shutdown();
}

void WorkerPool::startThreads(size_t threads) {
    m_threads.reserve(threads);
    for (size_t worker = 0; worker < threads; ++worker) {
        try {
            m_threads.emplace_back(&WorkerPool::workerLoop, this, worker);
        } catch (const std::system_error& e) {
            // Fewer workers only cost speed; with none, submit() runs the jobs itself.
            LOG_ERROR("Could start only %llu of %llu worker threads: %s",
                      static_cast<unsigned long long>(worker),
                      static_cast<unsigned long long>(threads), e.what());
            break;
        }
    }
}

WorkerPool::Ticket WorkerPool::submit(Job job) {
    Entry entry{std::move(job), std::make_shared<JobState>()};
    Ticket ticket(entry.state);
    if (m_threads.empty()) {
        runInline(entry);
        return ticket;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto hasRoom = [this] { return m_stopping || m_queue.size() < m_queueLimit; };
    if (!hasRoom()) {
        ++m_blockedSubmitters;
        m_spaceFree.wait(lock, hasRoom);
        --m_blockedSubmitters;
    }
    if (m_stopping) {
        // Nobody has the ticket yet: nobody waits for it.
        entry.state->outcome.store(Outcome::cancelled);
        lock.unlock();
        return ticket; // the job is destroyed here, outside the lock
    }
    m_queue.push_back(std::move(entry));
    m_queued.store(m_queue.size(), std::memory_order_release);
    const bool wake = m_sleeping > 0 && m_queue.size() > m_looking;
    lock.unlock();
    // A worker still looking for work takes the job without being woken.
    if (wake) {
        m_workReady.notify_one();
    }
    return ticket;
}

void WorkerPool::runInline(Entry& entry) {
    bool stopping = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopping = m_stopping;
    }
    const Outcome outcome = stopping ? Outcome::cancelled : runJob(entry, 0);
    entry.job = nullptr;
    settle(*entry.state, outcome);
}

bool WorkerPool::wait(const Ticket& ticket) {
    if (!ticket.m_state) {
        return false;
    }
    if (!ticket.finished()) {
        std::unique_lock<std::mutex> lock(m_mutex);
        JobState& state = *ticket.m_state;
        const auto ended = [&ticket] { return ticket.finished(); };
        if (!state.waiter) {
            // The first waiter sleeps on its thread's own condition, so that
            // the job's end wakes it alone.
            state.waiter = &threadWake();
            state.waiter->wait(lock, ended);
            state.waiter = nullptr;
        } else {
            ++m_endWaiters;
            m_jobEnded.wait(lock, ended);
            --m_endWaiters;
        }
    }
    return ticket.outcome() == Outcome::done;
}

std::condition_variable& WorkerPool::threadWake() {
    // Made once per thread: a condition of every job's own would be made
    // (on Windows, as objects of the system) and dropped with each job.
    thread_local std::condition_variable wake;
    return wake;
}

void WorkerPool::settle(JobState& state, Outcome outcome) {
    std::lock_guard<std::mutex> lock(m_mutex);
    end(state, outcome);
}

void WorkerPool::end(JobState& state, Outcome outcome) {
    state.outcome.store(outcome);
    if (state.waiter) {
        state.waiter->notify_one();
    }
    wakeEndWaiters();
}

void WorkerPool::wakeEndWaiters() {
    if (m_endWaiters > 0) {
        m_jobEnded.notify_all();
    }
}

void WorkerPool::waitAll() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_endWaiters;
    m_jobEnded.wait(lock, [this] { return m_queue.empty() && m_running == 0; });
    --m_endWaiters;
}

size_t WorkerPool::cancelQueued() {
    std::deque<Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_queue);
        m_queued.store(0, std::memory_order_release);
    }
    m_spaceFree.notify_all();
    dropEntries(dropped);
    return dropped.size();
}

bool WorkerPool::cancel(const Ticket& ticket) {
    std::deque<Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = std::find_if(m_queue.begin(), m_queue.end(), [&ticket](const Entry& e) {
            return e.state == ticket.m_state;
        });
        if (!ticket.m_state || found == m_queue.end()) {
            return false;
        }
        dropped.push_back(std::move(*found));
        m_queue.erase(found);
        m_queued.store(m_queue.size(), std::memory_order_release);
    }
    m_spaceFree.notify_one();
    dropEntries(dropped);
    return true;
}

void WorkerPool::shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_stopRequested.store(true, std::memory_order_release);
    }
    cancelQueued();
    m_workReady.notify_all();
    for (std::thread& thread : m_threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

size_t WorkerPool::queuedJobs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

size_t WorkerPool::blockedSubmitters() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blockedSubmitters;
}

bool WorkerPool::awaitWorkBriefly(std::chrono::steady_clock::time_point until) const {
    do {
        for (int i = 0; i < 64; ++i) {
            if (m_queued.load(std::memory_order_acquire) > 0 ||
                m_stopRequested.load(std::memory_order_acquire)) {
                return true;
            }
        }
        // Lookers outnumber the processors the moment the caller and the
        // writer run as well: one that spun on would keep a worker holding
        // the oldest block, which everything waits for, off its processor.
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

void WorkerPool::workerLoop(size_t worker) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto workOrStop = [this] { return m_stopping || !m_queue.empty(); };
    for (;;) {
        // Waking a sleeping thread costs the producer a system call and the
        // machine an interrupt, each time: at thousands of small blocks a
        // second that was a large part of the producer's time. A worker that
        // has just finished looks for the next job a while first, and the
        // producer wakes nobody while enough of them look: so only as many
        // workers stay busy as the jobs need, and the others sleep. A looker
        // that another worker beat to a job goes on looking until its time
        // is up; sleeping at once would empty the lookers at every job.
        const auto lookUntil = std::chrono::steady_clock::now() + kLookFor;
        while (!workOrStop() && std::chrono::steady_clock::now() < lookUntil) {
            ++m_looking;
            lock.unlock();
            awaitWorkBriefly(lookUntil);
            lock.lock();
            --m_looking;
        }
        if (!workOrStop()) {
            ++m_sleeping;
            m_workReady.wait(lock, workOrStop);
            --m_sleeping;
        }
        if (m_queue.empty()) {
            return; // stopping, and nothing was left to start
        }
        Entry entry = std::move(m_queue.front());
        m_queue.pop_front();
        m_queued.store(m_queue.size(), std::memory_order_release);
        entry.state->outcome.store(Outcome::running);
        ++m_running;
        lock.unlock();
        m_spaceFree.notify_one();
        const Outcome outcome = runJob(entry, worker);
        // The job's captures go before anyone hears of its end, so what a
        // job held is released by the time wait() returns.
        entry.job = nullptr;
        lock.lock();
        --m_running;
        end(*entry.state, outcome);
    }
}

WorkerPool::Outcome WorkerPool::runJob(Entry& entry, size_t worker) {
    try {
        entry.job(worker);
        return Outcome::done;
    } catch (const std::exception& e) {
        LOG_ERROR("Worker job failed: %s", e.what());
    } catch (...) {
        LOG_ERROR("Worker job failed: %s", "unknown exception");
    }
    return Outcome::failed;
}

void WorkerPool::dropEntries(std::deque<Entry>& dropped) {
    for (Entry& entry : dropped) {
        entry.job = nullptr;
    }
    // The waiters check under the lock: stored under it, no drop is slept
    // through.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Entry& entry : dropped) {
        end(*entry.state, Outcome::cancelled);
    }
}

} // namespace sequence_file::detail
