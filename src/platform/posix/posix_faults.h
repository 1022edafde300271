// Failures injected into the file calls of the platform layer, for the fault-injection build that
// tests what every failure leaves on disk. The normal build answers "no fault" inline and keeps no
// count.
#pragma once

namespace platform {

// The calls that change files, and the reads of files, each counted on its own.
enum class FaultPoint { Create, Write, Flush, Close, Move, Delete, Timestamp, Read };

#if defined(MENDRIX_FAULT_INJECTION)
// Counts the call and says whether it is to fail; errno then holds the failure (EIO, or ENOSPC
// for a full disk). The plan comes from the environment variable MENDRIX_FAULTS, read at the
// first call: a comma-separated list of "point=k" (the k-th call of the point fails: create,
// write, flush, close, move, delete, timestamp, read), "full=k" (the k-th write and every later one
// find the disk full), "kill=k" (the k-th call of any point ends the process with SIGKILL),
// "stop=point" (the first call of the point stops the process with SIGSTOP, before it is made,
// so that a test can meet the run there and let it go on with SIGCONT), "apart" (any two paths
// count as lying on different file systems, as a work directory on a tmpfs does from its targets)
// and "count" (at the end of the process the counts of every point go to the file named by
// MENDRIX_FAULT_COUNTS, one "point=n" line each, then "all=n").
bool FaultInjected(FaultPoint point);
bool FileSystemsApartInjected();
// FaultInjected(FaultPoint::Close) for a descriptor open for writing, false for one open for
// reading only: a close can lose data only of a file that was written.
bool CloseFaultInjected(int descriptor);
#else
inline bool FaultInjected(FaultPoint) {
    return false;
}
inline bool CloseFaultInjected(int) {
    return false;
}
inline bool FileSystemsApartInjected() {
    return false;
}
#endif

}  // namespace platform
