#pragma once

namespace sequence_file::detail {

// The system's one call behind UsableCpus, one definition per system.
class ProcessorAffinity {
  public:
    // How many processors this process may run on, as the system's affinity
    // for it says; 0 where the system tells none.
    static unsigned count();
};

} // namespace sequence_file::detail
