// Flushing many descriptors to the disk together, so that a batch of new files waits for the disk
// a few times instead of once for each file.
#pragma once

#include <vector>

namespace platform {

// Flushes each descriptor as fsync(2) does; failures[i] is 0 when descriptors[i] was flushed,
// otherwise the errno of its failure. Where the system runs flushes asynchronously (Linux's
// io_uring), every flush of the batch is under way at once: the journal commit and the cache
// flush of the disk that each one waits for then serve them all. Elsewhere, or when the system
// refuses that, they run one after the other. A flush that StartBackgroundFlush started is waited
// for, not made again. The descriptors stay open. The ring, opened at its first use, keeps a few
// small mappings and one record for each flush under way for the rest of the process.
void FlushDescriptors(const std::vector<int>& descriptors, std::vector<int>& failures);
// Starts flushing the descriptor in the background, where the system can; true when the flush is
// under way, to be waited for by the FlushDescriptors that names the descriptor (or any later
// one). The descriptor must stay open until then.
bool StartBackgroundFlush(int descriptor);

}  // namespace platform
