#include "sequence_file/handlers/HandlerOptions.h"

#include "sequence_file/UsableCpus.h"

namespace sequence_file::detail {

unsigned HandlerOptions::plannedThreads() const {
    return threads != 0 ? threads : UsableCpus::count();
}

} // namespace sequence_file::detail
