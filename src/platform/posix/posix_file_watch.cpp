// Watching an old file for writers between the check pass and the apply pass, through a read lease:
// the kernel tells the holder of a lease whenever any program opens the file for writing or
// truncates it, and grants one only while no program has it open for writing.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {
namespace {

// The watches held, in fixed storage so that the signal handler can reach them.
constexpr int MaxWatches = 128;
int Watches[MaxWatches];
bool WatchesReady = false;

// A writer's open waits until the lease is given up: the handler gives up every lease that is
// being broken at once, so that the writer goes on, and the lost lease tells the apply pass.
void GiveUpBrokenLeases(int) {
    const int savedErrno = errno;
    for (int fd : Watches) {
        if (fd >= 0 && fcntl(fd, F_GETLEASE) != F_RDLCK) {
            fcntl(fd, F_SETLEASE, F_UNLCK);
        }
    }
    errno = savedErrno;
}

bool PrepareWatches() {
    if (!WatchesReady) {
        for (int& fd : Watches) {
            fd = -1;
        }
        struct sigaction action = {};
        action.sa_handler = GiveUpBrokenLeases;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        WatchesReady = sigaction(SIGIO, &action, nullptr) == 0;
    }
    return WatchesReady;
}

// Local disk file systems, whose every writer opens the file through this kernel. A network or
// user-space file system may change a file behind a lease.
bool LeasesSeeEveryWriter(int fd) {
    struct statfs status;
    if (fstatfs(fd, &status) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(status.f_type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0xF2F52010:  // f2fs
        case 0x01021994:  // tmpfs
            return true;
        default:
            return false;
    }
}

}  // namespace

bool WatchForWriters(NativeFile file, NativeFile& watch) {
    watch.Value = -1;
    const int fd = static_cast<int>(file.Value);
    int slot = -1;
    for (int i = 0; PrepareWatches() && i < MaxWatches && slot < 0; ++i) {
        if (Watches[i] < 0) {
            slot = i;
        }
    }
    if (slot < 0 || !LeasesSeeEveryWriter(fd)) {
        return false;
    }
    // A second descriptor of the same open file holds the lease once the first is closed.
    const int held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0) {
        return false;
    }
    if (fcntl(held, F_SETLEASE, F_RDLCK) != 0) {
        close(held);
        return false;
    }
    Watches[slot] = held;
    watch.Value = held;
    return true;
}

bool UnwrittenSinceWatched(NativeFile watch, NativeFile file) {
    struct stat watched;
    struct stat current;
    return watch.Value >= 0 && fcntl(static_cast<int>(watch.Value), F_GETLEASE) == F_RDLCK &&
           fstat(static_cast<int>(watch.Value), &watched) == 0 &&
           fstat(static_cast<int>(file.Value), &current) == 0 && watched.st_dev == current.st_dev &&
           watched.st_ino == current.st_ino;
}

void EndWatch(NativeFile& watch) {
    if (watch.Value < 0) {
        return;
    }
    for (int& fd : Watches) {
        if (fd == watch.Value) {
            fd = -1;
        }
    }
    close(static_cast<int>(watch.Value));
    watch.Value = -1;
}

}  // namespace platform
