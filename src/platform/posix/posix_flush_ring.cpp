// Flushes of a batch of descriptors, all under way at once through an io_uring where Linux offers
// one, one after the other otherwise.
#include "platform/posix/posix_flush_ring.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Places the flush of descriptor number `index` in the next free submission slot.
void QueueFlush(FlushRing& ring, int descriptor, std::size_t index) {
    const unsigned tail = *ring.SubmitTail;
    const unsigned slot = tail & ring.SubmitMask;
    io_uring_sqe& entry = ring.Slots[slot];
    std::memset(&entry, 0, sizeof entry);
    entry.opcode = IORING_OP_FSYNC;
    entry.fd = descriptor;
    entry.user_data = index;
    ring.SubmitOrder[slot] = slot;
    __atomic_store_n(ring.SubmitTail, tail + 1, __ATOMIC_RELEASE);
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
                QueueFlush(ring, descriptors[next], next);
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

}  // namespace platform
