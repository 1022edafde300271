// Large buffers in memory of their own, committed at once and given back whole.
#include <windows.h>

#include "platform/platform.h"

namespace platform {

// Large pages on Windows need a privilege that a user's process does not hold: the memory comes in
// the system's usual pages.
void* ReserveLargeMemory(std::int64_t size) {
    if (size <= 0) {
        return nullptr;
    }
    return VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE | MEM_COMMIT,
                        PAGE_READWRITE);
}

void ReleaseLargeMemory(void* memory, std::int64_t) {
    if (memory != nullptr) {
        VirtualFree(memory, 0, MEM_RELEASE);
    }
}

}  // namespace platform
