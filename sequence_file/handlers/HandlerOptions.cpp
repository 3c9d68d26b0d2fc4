#include "handlers/HandlerOptions.h"

#include "UsableCpus.h"

namespace sequence_file::detail {

unsigned HandlerOptions::plannedThreads() const {
    return threads != 0 ? threads : UsableCpus::count();
}

} // namespace sequence_file::detail
