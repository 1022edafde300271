// Large buffers in memory of their own, in large pages where the kernel has them.
#include <sys/mman.h>

#include <cstdint>

#include "platform/platform.h"

namespace platform {
namespace {

// The kernel's large pages are 2 MiB on the processors we build for; only whole, aligned ones of
// a region can be large.
constexpr std::uintptr_t LargePageSize = std::uintptr_t{2} << 20;

std::uintptr_t RoundedUp(std::uintptr_t value) {
    return (value + LargePageSize - 1) & ~(LargePageSize - 1);
}

}  // namespace

void* ReserveLargeMemory(std::int64_t size) {
    if (size <= 0) {
        return nullptr;
    }
    const std::uintptr_t length = RoundedUp(static_cast<std::uintptr_t>(size));
    // One large page more than needed, so that an aligned start lies inside; the ends outside the
    // aligned region are given back at once.
    void* mapped = mmap(nullptr, length + LargePageSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const auto first = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = RoundedUp(first);
    if (start > first) {
        munmap(mapped, start - first);
    }
    munmap(reinterpret_cast<void*>(start + length), LargePageSize - (start - first));
#if defined(MADV_HUGEPAGE)
    // Only a hint: without large pages the memory serves in small ones.
    madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(start);
}

void ReleaseLargeMemory(void* memory, std::int64_t size) {
    if (memory != nullptr) {
        munmap(memory, RoundedUp(static_cast<std::uintptr_t>(size)));
    }
}

}  // namespace platform
