#include "handlers/SharedWorkers.h"

#include "UsableCpus.h"

#include <mutex>

namespace sequence_file::detail {

namespace {

// The pool in use, if anyone holds it; made afresh otherwise.
std::shared_ptr<WorkerPool> held(std::weak_ptr<WorkerPool>& current, size_t threads,
                                 size_t queueLimit) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto pool = current.lock()) {
        return pool;
    }
    auto pool = std::make_shared<WorkerPool>(threads, queueLimit);
    current = pool;
    return pool;
}

} // namespace

std::shared_ptr<WorkerPool> SharedWorkers::compute() {
    static std::weak_ptr<WorkerPool> current;
    const unsigned cpus = UsableCpus::count();
    const size_t threads = cpus > 1 ? cpus : 0;
    // Each owner bounds its own jobs in flight (blocks, ring slots); the
    // queue only has to take those of a few owners at once.
    return held(current, threads, 4 * threads + 8);
}

std::shared_ptr<WorkerPool> SharedWorkers::writer() {
    static std::weak_ptr<WorkerPool> current;
    return held(current, 1, 16);
}

} // namespace sequence_file::detail
