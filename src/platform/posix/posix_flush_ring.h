// Flushing many descriptors to the disk together, so that a batch of new files waits for the disk
// a few times instead of once for each file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace platform {

// Which file a descriptor is open on, so that a flush started through one descriptor answers for
// the file whatever descriptor flushes it at last.
struct FlushedFile {
    dev_t Device = 0;
    ino_t Inode = 0;
};

// Flushes each descriptor as fsync(2) does; failures[i] is 0 when descriptors[i] was flushed,
// otherwise the errno of its failure. Where the system runs flushes asynchronously (Linux's
// io_uring), every flush of the batch is under way at once: the journal commit and the cache
// flush of the disk that each one waits for then serve them all. Elsewhere, or when the system
// refuses that, they run one after the other. The descriptors stay open. Holds no memory beyond
// the call; the ring takes two small mappings while it runs.
void FlushDescriptors(const std::vector<int>& descriptors, std::vector<int>& failures);

// Starts a flush of the first length bytes (all for 0) of the descriptor's file, its data, to run
// in the background, where the system runs flushes asynchronously, while the program goes on: the
// flush before the file is installed then waits only for what came after. Only the range is waited
// for, so that the flush is not kept waiting by the writes that follow it. At most one is under way
// for a file, and a few in all; beyond that, or where the system has none, nothing is started. The
// descriptor may be closed while it runs.
void StartBackgroundFlush(int descriptor, FlushedFile file, std::int64_t length);
// Records that a flush of the file failed, as if a flush started in the background had.
void NoteFailedFlush(FlushedFile file);
// Waits for the flushes started in the background on the descriptor's file; 0 when none failed,
// otherwise the errno of the failure, which is then forgotten. A failure the system reported to a
// background flush is reported to no later flush, so every file installed asks here first.
int TakeBackgroundFlushFailure(int descriptor);

}  // namespace platform
