#include "UsableCpus.h"

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace sequence_file::detail {

namespace {

unsigned machineCount() {
    return std::max(std::thread::hardware_concurrency(), 1u);
}

} // namespace

unsigned UsableCpus::count() {
#ifdef __linux__
    // A set sized for the machine: the fixed cpu_set_t holds only 1024.
    const unsigned machine = std::max(machineCount(), 1024u);
    cpu_set_t* set = CPU_ALLOC(machine);
    if (!set) {
        return machineCount();
    }
    const size_t size = CPU_ALLOC_SIZE(machine);
    CPU_ZERO_S(size, set);
    int usable = 0;
    if (::sched_getaffinity(0, size, set) == 0) {
        usable = CPU_COUNT_S(size, set);
    }
    CPU_FREE(set);
    return usable > 0 ? static_cast<unsigned>(usable) : machineCount();
#else
    return machineCount();
#endif
}

} // namespace sequence_file::detail
