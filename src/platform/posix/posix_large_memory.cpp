// Large buffers in memory of their own, in large pages where the kernel has them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/platform.h"

namespace platform {
namespace {

// The kernel's large pages are 2 MiB on the processors we build for. Only the aligned ones that
// the region covers whole can be large; the rest of it stays in small pages, so that no more
// memory is held than was asked for.
constexpr std::uintptr_t LargePageSize = std::uintptr_t{2} << 20;

std::uintptr_t RoundedUp(std::uintptr_t value, std::uintptr_t unit) {
    return (value + unit - 1) / unit * unit;
}

std::uintptr_t MappedLength(std::int64_t size) {
    return RoundedUp(static_cast<std::uintptr_t>(size),
                     static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)));
}

}  // namespace

void* ReserveLargeMemory(std::int64_t size) {
    if (size <= 0) {
        return nullptr;
    }
    const std::uintptr_t length = MappedLength(size);
    // One large page more than needed, so that an aligned start lies inside; what lies outside the
    // aligned region is given back at once.
    void* mapped = mmap(nullptr, length + LargePageSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const auto first = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = RoundedUp(first, LargePageSize);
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
        munmap(memory, MappedLength(size));
    }
}

}  // namespace platform
