#pragma once

namespace sequence_file::detail {

// The processors this process may run on: its affinity, which a scheduler,
// a container or `taskset` may have narrowed to fewer than the machine has.
// Worker counts follow it, so that a process held to one processor takes
// the single-thread paths instead of starting threads that take turns.
class UsableCpus {
  public:
    // At least 1.
    static unsigned count();
};

} // namespace sequence_file::detail
