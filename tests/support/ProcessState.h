#pragma once

#include <cstddef>

// Entries of /proc/self/fd: compared before and after a long run, a change
// means descriptors were leaked (or closed that were not the run's own).
size_t openDescriptors();

// Entries of /proc/self/task: the threads of the process, for tests that
// check every thread a component started has ended.
size_t runningThreads();
