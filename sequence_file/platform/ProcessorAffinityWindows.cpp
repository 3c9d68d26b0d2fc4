#include "platform/ProcessorAffinity.h"

#include <bitset>
#include <windows.h>

namespace sequence_file::detail {

unsigned ProcessorAffinity::count() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // No mask for a process spread over processor groups: 0.
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        return 0;
    }
    return static_cast<unsigned>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
}

} // namespace sequence_file::detail
