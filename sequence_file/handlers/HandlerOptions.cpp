#include "sequence_file/handlers/HandlerOptions.h"

#include "sequence_file/UsableCpus.h"

unsigned HandlerOptions::plannedThreads() const {
    return threads != 0 ? threads : UsableCpus::count();
}
