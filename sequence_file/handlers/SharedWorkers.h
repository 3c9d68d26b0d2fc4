#pragma once

#include "handlers/WorkerPool.h"

#include <memory>

namespace sequence_file::detail {

// The process's worker threads, shared by every block writer, read-ahead
// ring and write-behind stream, so that a caller reading one file while it
// writes another holds one set of workers, not one per file.
//
// A pool is made on first use and lives while anyone holds it; the next use
// after the last holder let go makes a new one, sized by the processors the
// process may use then. Jobs of different owners share the queue: an owner
// waits for its own tickets and gives up its own jobs (WorkerPool::cancel),
// never shuts the pool down.
class SharedWorkers {
  public:
    // One worker per usable processor; none with one (jobs then run on the
    // caller's thread inside submit()).
    static std::shared_ptr<WorkerPool> compute();
    // The one thread that every write-behind stream writes on: its jobs run
    // in the order they were handed on, so each stream's bytes stay in order.
    static std::shared_ptr<WorkerPool> writer();
};

} // namespace sequence_file::detail
