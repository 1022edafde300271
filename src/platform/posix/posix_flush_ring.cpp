// Flushes of a batch of descriptors, all under way at once through an io_uring where Linux offers
// one, one after the other otherwise; and flushes started in the background while a file is still
// being written, whose outcomes are kept until the file is flushed at last.
#include "platform/posix/posix_flush_ring.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__linux__)
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#endif

namespace platform {
namespace {

// A failure of each descriptor whose result is not known yet, or 0.
constexpr int NotYetFlushed = -1;

void FlushOneByOne(const std::vector<int>& descriptors, std::vector<int>& failures) {
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        if (failures[i] == NotYetFlushed) {
            failures[i] = fsync(descriptors[i]) == 0 ? 0 : errno;
        }
    }
}

#if defined(__linux__) && defined(__NR_io_uring_setup) && defined(__NR_io_uring_enter)

// The most flushes under way at once: the batches of an installation are no larger.
constexpr unsigned RingEntries = 128;

// The ring's shared memory: the submission queue's indices and slots, the completion queue.
struct FlushRing {
    int Descriptor = -1;
    void* Queues = MAP_FAILED;
    std::size_t QueuesSize = 0;
    void* Completions = MAP_FAILED;  // the same mapping as Queues where the kernel allows
    std::size_t CompletionsSize = 0;
    io_uring_sqe* Slots = static_cast<io_uring_sqe*>(MAP_FAILED);
    std::size_t SlotsSize = 0;
    unsigned* SubmitHead = nullptr;
    unsigned* SubmitTail = nullptr;
    unsigned SubmitMask = 0;
    unsigned* SubmitOrder = nullptr;
    unsigned* CompleteHead = nullptr;
    unsigned* CompleteTail = nullptr;
    unsigned CompleteMask = 0;
    io_uring_cqe* Completed = nullptr;
    unsigned Room = 0;  // flushes that may be under way together
};

template <typename T>
T* At(void* base, std::uint32_t offset) {
    return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

void* MapRing(int descriptor, std::size_t size, off_t part) {
    return mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, descriptor, part);
}

void CloseRing(FlushRing& ring) {
    if (ring.Slots != MAP_FAILED) {
        munmap(ring.Slots, ring.SlotsSize);
    }
    if (ring.Completions != MAP_FAILED && ring.Completions != ring.Queues) {
        munmap(ring.Completions, ring.CompletionsSize);
    }
    if (ring.Queues != MAP_FAILED) {
        munmap(ring.Queues, ring.QueuesSize);
    }
    if (ring.Descriptor >= 0) {
        close(ring.Descriptor);
    }
}

bool OpenRing(unsigned entries, FlushRing& ring) {
    io_uring_params params;
    std::memset(&params, 0, sizeof params);
    ring.Descriptor = static_cast<int>(syscall(__NR_io_uring_setup, entries, &params));
    if (ring.Descriptor < 0) {
        return false;
    }
    ring.QueuesSize = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    ring.CompletionsSize = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const bool oneMapping = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (oneMapping) {
        ring.QueuesSize = ring.CompletionsSize = std::max(ring.QueuesSize, ring.CompletionsSize);
    }
    ring.Queues = MapRing(ring.Descriptor, ring.QueuesSize, IORING_OFF_SQ_RING);
    ring.Completions = oneMapping
                           ? ring.Queues
                           : MapRing(ring.Descriptor, ring.CompletionsSize, IORING_OFF_CQ_RING);
    ring.SlotsSize = params.sq_entries * sizeof(io_uring_sqe);
    ring.Slots =
        static_cast<io_uring_sqe*>(MapRing(ring.Descriptor, ring.SlotsSize, IORING_OFF_SQES));
    if (ring.Queues == MAP_FAILED || ring.Completions == MAP_FAILED || ring.Slots == MAP_FAILED) {
        return false;
    }
    ring.SubmitHead = At<unsigned>(ring.Queues, params.sq_off.head);
    ring.SubmitTail = At<unsigned>(ring.Queues, params.sq_off.tail);
    ring.SubmitMask = *At<unsigned>(ring.Queues, params.sq_off.ring_mask);
    ring.SubmitOrder = At<unsigned>(ring.Queues, params.sq_off.array);
    ring.CompleteHead = At<unsigned>(ring.Completions, params.cq_off.head);
    ring.CompleteTail = At<unsigned>(ring.Completions, params.cq_off.tail);
    ring.CompleteMask = *At<unsigned>(ring.Completions, params.cq_off.ring_mask);
    ring.Completed = At<io_uring_cqe>(ring.Completions, params.cq_off.cqes);
    // The completion queue always has room for every flush under way.
    ring.Room = std::min(params.sq_entries, params.cq_entries);
    return true;
}

// A flush for the ring: of the whole file with its metadata, as before an installation, or of the
// data of its first Length bytes (all for 0), as in the background.
struct FlushRequest {
    int Descriptor = -1;
    std::uint64_t UserData = 0;
    bool DataOnly = false;
    std::uint32_t Length = 0;
};

// Places the flush in the next free submission slot; returns the queue's tail before it.
unsigned QueueFlush(FlushRing& ring, const FlushRequest& request) {
    const unsigned tail = *ring.SubmitTail;
    const unsigned slot = tail & ring.SubmitMask;
    io_uring_sqe& entry = ring.Slots[slot];
    std::memset(&entry, 0, sizeof entry);
    entry.opcode = IORING_OP_FSYNC;
    entry.fsync_flags = request.DataOnly ? IORING_FSYNC_DATASYNC : 0;
    entry.fd = request.Descriptor;
    entry.len = request.Length;
    entry.user_data = request.UserData;
    ring.SubmitOrder[slot] = slot;
    __atomic_store_n(ring.SubmitTail, tail + 1, __ATOMIC_RELEASE);
    return tail;
}

// Takes every completed flush off the ring; returns how many there were.
std::size_t TakeCompletions(FlushRing& ring, std::vector<int>& failures) {
    unsigned head = *ring.CompleteHead;
    const unsigned tail = __atomic_load_n(ring.CompleteTail, __ATOMIC_ACQUIRE);
    std::size_t taken = 0;
    for (; head != tail; ++head, ++taken) {
        const io_uring_cqe& completion = ring.Completed[head & ring.CompleteMask];
        failures[completion.user_data] = completion.res < 0 ? -completion.res : 0;
    }
    __atomic_store_n(ring.CompleteHead, head, __ATOMIC_RELEASE);
    return taken;
}

// Runs the flushes through the ring; false when the ring stopped taking them, which leaves the
// failures of those not completed at NotYetFlushed.
bool FlushThroughRing(FlushRing& ring, const std::vector<int>& descriptors,
                      std::vector<int>& failures) {
    std::size_t next = 0;
    std::size_t underWay = 0;
    for (;;) {
        for (; next < descriptors.size() && underWay < ring.Room; ++next) {
            if (failures[next] == NotYetFlushed) {
                QueueFlush(ring, {descriptors[next], next});
                ++underWay;
            }
        }
        if (underWay == 0) {
            return true;
        }
        const unsigned unsubmitted =
            *ring.SubmitTail - __atomic_load_n(ring.SubmitHead, __ATOMIC_ACQUIRE);
        // Waits for every flush under way: together they wait for the disk about once.
        const long entered =
            syscall(__NR_io_uring_enter, ring.Descriptor, unsubmitted,
                    static_cast<unsigned>(underWay), IORING_ENTER_GETEVENTS, nullptr, 0);
        if (entered < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY) {
            return false;
        }
        underWay -= TakeCompletions(ring, failures);
    }
}

#endif

bool SameFile(FlushedFile a, FlushedFile b) {
    return a.Device == b.Device && a.Inode == b.Inode;
}

// A failed flush of a file, not yet taken by that file's last flush.
struct FailedFlush {
    FlushedFile File;
    int Error = 0;
};
std::vector<FailedFlush> FailedFlushes;

void RecordFailure(FlushedFile file, int error) {
    for (const FailedFlush& failed : FailedFlushes) {
        if (SameFile(failed.File, file)) {
            return;
        }
    }
    FailedFlushes.push_back({file, error});
}

// A flush started in the background and not yet seen to complete.
struct StartedFlush {
    std::uint64_t Serial = 0;
    FlushedFile File;
};

// The most background flushes under way at once: each holds one of the kernel's workers.
constexpr unsigned MostBackgroundFlushes = 8;
StartedFlush UnderWay[MostBackgroundFlushes];
std::size_t UnderWayCount = 0;

bool IsUnderWay(FlushedFile file) {
    for (std::size_t i = 0; i < UnderWayCount; ++i) {
        if (SameFile(UnderWay[i].File, file)) {
            return true;
        }
    }
    return false;
}

#if defined(__linux__) && defined(__NR_io_uring_setup) && defined(__NR_io_uring_enter)

// The flushes under way whose outcome can no longer be learnt count as failed: a failure the
// system reported to them would be reported to no later flush.
void GiveUpFlushesUnderWay() {
    for (std::size_t i = 0; i < UnderWayCount; ++i) {
        RecordFailure(UnderWay[i].File, EIO);
    }
    UnderWayCount = 0;
}

// Refused: the system has no ring, or it refused a flush (those under way on it still complete).
enum class BackgroundRingState { Unopened, Open, Refused };

// The ring of the background flushes, open from the first one to the end of the process.
FlushRing BackgroundRing;
BackgroundRingState BackgroundState = BackgroundRingState::Unopened;
bool BackgroundRingMapped = false;
std::uint64_t LastSerial = 0;

// Descriptors a run may hold at once: a batch of installations, the directories of the tree, the
// work files.
constexpr int DescriptorsHeldAtOnce = 512;

// Grows the process's table of descriptors to hold DescriptorsHeldAtOnce while the process has
// one thread. The ring's workers share the table, and a shared table that grows waits for every
// processor to pass through the scheduler (milliseconds each time); grown now, it need not.
void GrowDescriptorTable(int descriptor) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    const rlim_t highest = std::min<rlim_t>(DescriptorsHeldAtOnce, limit.rlim_cur) - 1;
    const int far = fcntl(descriptor, F_DUPFD_CLOEXEC, static_cast<int>(highest));
    if (far >= 0) {
        close(far);
    }
}

bool BackgroundRingIsOpen(int descriptor) {
    if (BackgroundState == BackgroundRingState::Unopened) {
        GrowDescriptorTable(descriptor);
        BackgroundRingMapped = OpenRing(MostBackgroundFlushes, BackgroundRing);
        if (!BackgroundRingMapped) {
            CloseRing(BackgroundRing);
        }
        BackgroundState =
            BackgroundRingMapped ? BackgroundRingState::Open : BackgroundRingState::Refused;
    }
    return BackgroundState == BackgroundRingState::Open;
}

// Takes every completed background flush off the ring, keeping the failures.
void TakeBackgroundCompletions() {
    if (!BackgroundRingMapped) {
        return;
    }
    unsigned head = *BackgroundRing.CompleteHead;
    const unsigned tail = __atomic_load_n(BackgroundRing.CompleteTail, __ATOMIC_ACQUIRE);
    for (; head != tail; ++head) {
        const io_uring_cqe& done = BackgroundRing.Completed[head & BackgroundRing.CompleteMask];
        for (std::size_t i = 0; i < UnderWayCount; ++i) {
            if (UnderWay[i].Serial == done.user_data) {
                if (done.res < 0) {
                    RecordFailure(UnderWay[i].File, -done.res);
                }
                UnderWay[i] = UnderWay[--UnderWayCount];
                break;
            }
        }
    }
    __atomic_store_n(BackgroundRing.CompleteHead, head, __ATOMIC_RELEASE);
}

// Hands the flush of the descriptor to the ring; a ring that refuses it is asked for no more.
void SubmitBackgroundFlush(int descriptor, FlushedFile file, std::int64_t length) {
    // The ring's range is 32 bits long; a longer one is flushed whole.
    const std::uint32_t range = length <= std::numeric_limits<std::uint32_t>::max()
                                    ? static_cast<std::uint32_t>(length)
                                    : 0;
    const unsigned tail = QueueFlush(BackgroundRing, {descriptor, ++LastSerial, true, range});
    // The kernel takes its own hold of the file as it takes the flush, so the descriptor may be
    // closed at once.
    long entered;
    do {
        entered = syscall(__NR_io_uring_enter, BackgroundRing.Descriptor, 1, 0, 0, nullptr, 0);
    } while (entered < 0 && errno == EINTR);
    if (entered != 1) {
        __atomic_store_n(BackgroundRing.SubmitTail, tail, __ATOMIC_RELEASE);
        BackgroundState = BackgroundRingState::Refused;
        return;
    }
    UnderWay[UnderWayCount++] = {LastSerial, file};
}

void WaitForBackgroundFlushesOf(FlushedFile file) {
    for (;;) {
        TakeBackgroundCompletions();
        if (!IsUnderWay(file)) {
            return;
        }
        const long entered = syscall(__NR_io_uring_enter, BackgroundRing.Descriptor, 0, 1,
                                     IORING_ENTER_GETEVENTS, nullptr, 0);
        if (entered < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY) {
            GiveUpFlushesUnderWay();
            return;
        }
    }
}

#else

bool BackgroundRingIsOpen(int) {
    return false;
}

void TakeBackgroundCompletions() {}

void SubmitBackgroundFlush(int, FlushedFile, std::int64_t) {}

void WaitForBackgroundFlushesOf(FlushedFile) {}

#endif

}  // namespace

void FlushDescriptors(const std::vector<int>& descriptors, std::vector<int>& failures) {
    failures.assign(descriptors.size(), NotYetFlushed);
#if defined(__linux__) && defined(__NR_io_uring_setup) && defined(__NR_io_uring_enter)
    // A single flush has nothing to overlap.
    if (descriptors.size() > 1) {
        FlushRing ring;
        const auto entries =
            static_cast<unsigned>(std::min<std::size_t>(descriptors.size(), RingEntries));
        if (OpenRing(entries, ring)) {
            FlushThroughRing(ring, descriptors, failures);
        }
        CloseRing(ring);
    }
#endif
    // Whatever the ring did not flush, a flush of its own does; flushing a file twice is harmless.
    FlushOneByOne(descriptors, failures);
}

void StartBackgroundFlush(int descriptor, FlushedFile file, std::int64_t length) {
    if (!BackgroundRingIsOpen(descriptor)) {
        return;
    }
    TakeBackgroundCompletions();
    if (UnderWayCount < MostBackgroundFlushes && !IsUnderWay(file)) {
        SubmitBackgroundFlush(descriptor, file, length);
    }
}

void NoteFailedFlush(FlushedFile file) {
    RecordFailure(file, EIO);
}

int TakeBackgroundFlushFailure(int descriptor) {
    // Without a flush under way or failed there is nothing to ask, and no need to know the file.
    if (UnderWayCount == 0 && FailedFlushes.empty()) {
        return 0;
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        return errno;
    }
    const FlushedFile file{status.st_dev, status.st_ino};
    WaitForBackgroundFlushesOf(file);
    for (std::size_t i = 0; i < FailedFlushes.size(); ++i) {
        if (SameFile(FailedFlushes[i].File, file)) {
            const int error = FailedFlushes[i].Error;
            FailedFlushes.erase(FailedFlushes.begin() + static_cast<std::ptrdiff_t>(i));
            return error;
        }
    }
    return 0;
}

}  // namespace platform
