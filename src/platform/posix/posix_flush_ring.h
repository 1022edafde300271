// Flushing many descriptors to the disk together, so that a batch of new files waits for the disk
// a few times instead of once for each file.
#pragma once

#include <vector>

namespace platform {

// Flushes each descriptor as fsync(2) does; failures[i] is 0 when descriptors[i] was flushed,
// otherwise the errno of its failure. Where the system runs flushes asynchronously (Linux's
// io_uring), every flush of the batch is under way at once: the journal commit and the cache
// flush of the disk that each one waits for then serve them all. Elsewhere, or when the system
// refuses that, they run one after the other. The descriptors stay open. Holds no memory beyond
// the call; the ring takes two small mappings while it runs.
void FlushDescriptors(const std::vector<int>& descriptors, std::vector<int>& failures);

}  // namespace platform
