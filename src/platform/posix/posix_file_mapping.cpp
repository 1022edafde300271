// Read-only mappings of whole files, whose pages can be given back while the mapping stays.
#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/posix_faults.h"

namespace platform {
namespace {

// The mappings of open files that stand in for their reads, a few at a time (the decoder reads its
// old version and its own output through two). Touching a page the file cannot supply raises
// SIGBUS; inside one of these mappings the handler puts a page of zeros there, so that the access
// completes, and notes the failure for MappedReadsSucceeded. A slot's range is empty while its
// start or end is 0, and they are set and cleared in the order that keeps it so, as the handler may
// look at any moment.
struct GuardedRange {
    volatile std::uintptr_t Start = 0;
    volatile std::uintptr_t End = 0;
    volatile sig_atomic_t ReadFailed = 0;
};
constexpr int GuardedMappings = 2;
GuardedRange Guarded[GuardedMappings];
bool GuardInstalled = false;

// The guarded range in which the address lies, or nullptr.
GuardedRange* GuardedRangeOf(std::uintptr_t address) {
    for (GuardedRange& range : Guarded) {
        if (range.Start != 0 && address >= range.Start && address < range.End) {
            return &range;
        }
    }
    return nullptr;
}

void ReplaceUnreadablePage(int signalNumber, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    GuardedRange* range = GuardedRangeOf(address);
    if (range == nullptr) {
        // Not ours: the access is made again and ends the process as it would have without us.
        signal(signalNumber, SIG_DFL);
        return;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    void* zeros = mmap(reinterpret_cast<void*>(address - address % page), page, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) {
        signal(signalNumber, SIG_DFL);
        return;
    }
    range->ReadFailed = 1;
}

// The slot that guards the mapping starting at bytes, or nullptr.
GuardedRange* GuardOf(const std::uint8_t* bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(bytes);
    for (GuardedRange& range : Guarded) {
        if (start != 0 && range.Start == start) {
            return &range;
        }
    }
    return nullptr;
}

// A slot that guards no mapping, or nullptr when all are in use.
GuardedRange* FreeGuard() {
    for (GuardedRange& range : Guarded) {
        if (range.Start == 0) {
            return &range;
        }
    }
    return nullptr;
}

bool InstallGuard() {
    if (!GuardInstalled) {
        struct sigaction action = {};
        action.sa_sigaction = ReplaceUnreadablePage;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        GuardInstalled = sigaction(SIGBUS, &action, nullptr) == 0;
    }
    return GuardInstalled;
}

}  // namespace

bool MapFileForReading(const std::string& path, MappedFile& file) {
    NativeFile opened;
    if (!OpenForReading(path, opened)) {
        return false;
    }
    const std::int64_t size = SizeOfFile(opened);
    void* bytes = nullptr;
    if (size > 0) {
        bytes = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE,
                     static_cast<int>(opened.Value), 0);
    }
    const int error = errno;
    // The mapping keeps the file; the descriptor is not needed any more.
    CloseFile(opened);
    if (size < 0 || bytes == MAP_FAILED) {
        errno = error;
        return false;
    }
    file.Bytes = static_cast<const std::uint8_t*>(bytes);
    file.Size = size;
    return true;
}

void ReleaseMappedPages(const MappedFile& file, std::int64_t offset, std::int64_t length) {
    const std::int64_t page = sysconf(_SC_PAGESIZE);
    const std::int64_t first = (offset + page - 1) / page * page;
    const std::int64_t end = std::min(offset + length, file.Size) / page * page;
    if (file.Bytes != nullptr && first < end) {
        madvise(const_cast<std::uint8_t*>(file.Bytes) + first,
                static_cast<std::size_t>(end - first), MADV_DONTNEED);
    }
}

bool MapOpenFileForReading(NativeFile file, std::int64_t size, MappedFile& mapped) {
    // A failed mapping counts as a failed read: the caller then reads the file instead.
    if (size <= 0 || FaultInjected(FaultPoint::Read) || !InstallGuard()) {
        return false;
    }
    GuardedRange* range = FreeGuard();
    if (range == nullptr) {
        return false;
    }
    void* bytes = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE,
                       static_cast<int>(file.Value), 0);
    if (bytes == MAP_FAILED) {
        return false;
    }
    mapped.Bytes = static_cast<const std::uint8_t*>(bytes);
    mapped.Size = size;
    range->ReadFailed = 0;
    range->Start = reinterpret_cast<std::uintptr_t>(bytes);
    range->End = range->Start + static_cast<std::uintptr_t>(size);
    return true;
}

bool MappedReadsSucceeded(const MappedFile& mapped) {
    // Each question counts as a read, so that a test can fail one in the middle of a pass.
    const GuardedRange* range = GuardOf(mapped.Bytes);
    return range != nullptr && !range->ReadFailed && !FaultInjected(FaultPoint::Read);
}

void UnmapFile(MappedFile& file) {
    if (GuardedRange* range = GuardOf(file.Bytes)) {
        range->End = 0;
        range->Start = 0;
    }
    if (file.Bytes != nullptr) {
        munmap(const_cast<std::uint8_t*>(file.Bytes), static_cast<std::size_t>(file.Size));
    }
    file = MappedFile{};
}

}  // namespace platform
