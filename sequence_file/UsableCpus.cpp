#include "UsableCpus.h"

#include "platform/ProcessorAffinity.h"

#include <algorithm>
#include <thread>

namespace sequence_file::detail {

unsigned UsableCpus::count() {
    const unsigned usable = ProcessorAffinity::count();
    if (usable > 0) {
        return usable;
    }
    // No affinity known: the machine's count.
    return std::max(std::thread::hardware_concurrency(), 1u);
}

} // namespace sequence_file::detail
