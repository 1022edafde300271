// Opening, creating, reading and writing byte files through POSIX descriptors.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_faults.h"
#include "platform/posix/posix_flush_ring.h"
#include "platform/posix/posix_path_case.h"

namespace platform {
namespace {

// The most one read(2) or write(2) call is asked to move; larger transfers loop.
constexpr std::int64_t LargestTransfer = std::int64_t{1} << 30;

int DescriptorOf(NativeFile file) {
    return static_cast<int>(file.Value);
}

bool OpenDescriptor(const std::string& path, int flags, mode_t mode, NativeFile& file) {
    int descriptor;
    do {
        descriptor = open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return false;
    }
    file.Value = descriptor;
    return true;
}

}  // namespace

bool OpenForReading(const std::string& path, NativeFile& file) {
    // Opened without blocking so that a FIFO cannot hang the run before it is refused.
    NativeFile opened;
    if (!OpenDescriptor(ResolvePathCase(path), O_RDONLY | O_NONBLOCK, 0, opened)) {
        return false;
    }
    struct stat status;
    const int descriptor = DescriptorOf(opened);
    // O_NONBLOCK may stay: Linux reads a regular file alike with it or without it.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        CloseFile(opened);
        return false;
    }
    file = opened;
    return true;
}

// Fails if the name exists in any form, even as a dangling symbolic link, so success means that
// this call made the file. It can be read back through the same descriptor, and its mode gives
// access to the owner alone.
bool CreateExclusively(const std::string& path, NativeFile& file) {
    if (FaultInjected(FaultPoint::Create)) {
        return false;
    }
    // Temporary names are used exactly as given: a planted entry of another case is no threat.
    return OpenDescriptor(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, file);
}

bool FlushAndCloseFile(NativeFile& file) {
    const int descriptor = DescriptorOf(file);
    file.Value = -1;
    const bool flushed = !FaultInjected(FaultPoint::Flush) && fsync(descriptor) == 0;
    const bool backgroundFlushed = TakeBackgroundFlushFailure(descriptor) == 0;
    if (CloseFaultInjected(descriptor)) {
        close(descriptor);
        return false;
    }
    return close(descriptor) == 0 && flushed && backgroundFlushed;
}

void FlushAndCloseFiles(std::vector<NativeFile>& files, std::vector<bool>& flushed) {
    // An injected failure asks for the flush of no file, which the system refuses as a real
    // failure would come back: in the batch's own results, the other flushes under way.
    constexpr int NoDescriptor = -1;
    std::vector<int> descriptors;
    for (const NativeFile file : files) {
        descriptors.push_back(FaultInjected(FaultPoint::Flush) ? NoDescriptor : DescriptorOf(file));
    }
    std::vector<int> failures;
    FlushDescriptors(descriptors, failures);
    flushed.assign(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int descriptor = DescriptorOf(files[i]);
        files[i].Value = -1;
        const bool closeFails = CloseFaultInjected(descriptor);
        const bool backgroundFailed = TakeBackgroundFlushFailure(descriptor) != 0;
        flushed[i] = close(descriptor) == 0 && !closeFails && failures[i] == 0 && !backgroundFailed;
    }
}

// Starts writing dirty pages out without waiting for them, and ignores errors. It promises nothing
// about what is on disk; FlushAndCloseFile does the waiting and reports failure.
void StartWriteBack(NativeFile file, std::int64_t offset, std::int64_t length) {
#if defined(__linux__)
    sync_file_range(DescriptorOf(file), offset, length, SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
    (void)offset;
    (void)length;
#endif
}

void StartFlush(NativeFile file, std::int64_t length) {
    const int descriptor = DescriptorOf(file);
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        return;
    }
    const FlushedFile flushed{status.st_dev, status.st_ino};
    // An injected failure is one the system reported to the background flush.
    if (FaultInjected(FaultPoint::Flush)) {
        NoteFailedFlush(flushed);
        return;
    }
    StartBackgroundFlush(descriptor, flushed, length);
}

void CloseFile(NativeFile& file) {
    if (file.Value >= 0) {
        close(DescriptorOf(file));
    }
    file.Value = -1;
}

bool SeekFile(NativeFile file, std::int64_t position) {
    return position >= 0 && lseek(DescriptorOf(file), position, SEEK_SET) == position;
}

std::int64_t SizeOfFile(NativeFile file) {
    struct stat status;
    if (fstat(DescriptorOf(file), &status) != 0) {
        return -1;
    }
    return status.st_size;
}

bool FileIsExecutable(const std::string& path) {
    struct stat status;
    return stat(ResolvePathCase(path).c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           (status.st_mode & S_IXUSR) != 0;
}

std::int64_t ReadFromFile(NativeFile file, void* buffer, std::int64_t count) {
    if (FaultInjected(FaultPoint::Read)) {
        return -1;
    }
    char* destination = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t got =
            read(DescriptorOf(file), destination + done, std::min(count - done, LargestTransfer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

std::int64_t WriteToFile(NativeFile file, const void* buffer, std::int64_t count) {
    if (FaultInjected(FaultPoint::Write)) {
        return -1;
    }
    const char* source = static_cast<const char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t put =
            write(DescriptorOf(file), source + done, std::min(count - done, LargestTransfer));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // Zero also ends the loop, which could otherwise spin without progress.
        if (put <= 0) {
            // What went out before a full disk stopped the write still counts; the caller sees a
            // short transfer.
            return done > 0 ? done : -1;
        }
        done += put;
    }
    return done;
}

bool SetModificationTime(NativeFile file, std::int64_t utcSeconds) {
    if (FaultInjected(FaultPoint::Timestamp)) {
        return false;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time alone; the seconds beside this marker are ignored.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(utcSeconds);
    times[1].tv_nsec = 0;
    return futimens(DescriptorOf(file), times) == 0;
}

}  // namespace platform
