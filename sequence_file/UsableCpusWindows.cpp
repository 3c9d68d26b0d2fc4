#include "UsableCpus.h"

#include <algorithm>
#include <bitset>
#include <thread>
#include <windows.h>

namespace sequence_file::detail {

unsigned UsableCpus::count() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        return static_cast<unsigned>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
    }
    // No mask (a process spread over processor groups): the machine's count.
    return std::max(std::thread::hardware_concurrency(), 1u);
}

} // namespace sequence_file::detail
