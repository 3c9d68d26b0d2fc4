#include "platform/ProcessorAffinity.h"

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace sequence_file::detail {

unsigned ProcessorAffinity::count() {
#ifdef __linux__
    // A set sized for the machine: the fixed cpu_set_t holds only 1024.
    const unsigned machine = std::max(std::thread::hardware_concurrency(), 1024u);
    cpu_set_t* set = CPU_ALLOC(machine);
    if (!set) {
        return 0;
    }
    const size_t size = CPU_ALLOC_SIZE(machine);
    CPU_ZERO_S(size, set);
    int usable = 0;
    if (::sched_getaffinity(0, size, set) == 0) {
        usable = CPU_COUNT_S(size, set);
    }
    CPU_FREE(set);
    return static_cast<unsigned>(std::max(usable, 0));
#else
    return 0;
#endif
}

} // namespace sequence_file::detail
