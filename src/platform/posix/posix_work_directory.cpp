// The run's private work directory inside the temporary directory, the removal of those that killed
// runs left behind, and the removal of its files that the signal handlers share.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix_faults.h"
#include "platform/posix/posix_work_directory.h"

namespace platform {
namespace {

constexpr char WorkDirectoryPrefix[] = "mendrix-";

// The work directory, held open and locked for the whole run: a later run that can take the lock
// knows that the process which made the directory has ended. Fixed storage, so that the signal
// handlers can use it.
int WorkDirectoryFd = -1;
char WorkDirectoryPath[4096];

// Removes every entry of the open directory that is not a directory itself, with nothing but
// system calls, so that a signal handler may run it. Work directories hold files only.
void RemoveFilesIn(int directory) {
    alignas(8) static char entries[8192];
    lseek(directory, 0, SEEK_SET);
    for (;;) {
        const long got = syscall(SYS_getdents64, directory, entries, sizeof entries);
        if (got <= 0) {
            return;
        }
        for (long at = 0; at < got;) {
            struct LinuxDirent {
                ino64_t inode;
                off64_t next;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto* entry = reinterpret_cast<const LinuxDirent*>(entries + at);
            if (entry->type != DT_DIR) {
                unlinkat(directory, entry->name, 0);
            }
            at += entry->length;
        }
    }
}

// A work directory whose lock no process holds belongs to a run that has ended.
void RemoveIfAbandoned(int parent, const char* name) {
    struct stat status;
    if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid()) {
        return;
    }
    const int directory = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) {
        return;
    }
    if (flock(directory, LOCK_EX | LOCK_NB) == 0) {
        RemoveFilesIn(directory);
        unlinkat(parent, name, AT_REMOVEDIR);
    }
    close(directory);
}

// "mendrix-", a process id, "." and the six characters mkdtemp(3) draws: the name of some run's
// work directory, and of nothing else that may stand in the temporary directory.
bool IsWorkDirectoryName(const char* name) {
    const std::size_t prefix = sizeof WorkDirectoryPrefix - 1;
    if (std::strncmp(name, WorkDirectoryPrefix, prefix) != 0) {
        return false;
    }
    std::size_t at = prefix;
    while (name[at] >= '0' && name[at] <= '9') {
        ++at;
    }
    if (at == prefix || name[at] != '.') {
        return false;
    }
    std::size_t drawn = 0;
    for (++at; std::isalnum(static_cast<unsigned char>(name[at])) != 0; ++at) {
        ++drawn;
    }
    return drawn == 6 && name[at] == '\0';
}

void RemoveAbandonedWorkDirectories(const std::string& parent) {
    DIR* listing = opendir(parent.c_str());
    if (listing == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(listing)) {
        if (IsWorkDirectoryName(entry->d_name) &&
            (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)) {
            RemoveIfAbandoned(dirfd(listing), entry->d_name);
        }
    }
    closedir(listing);
}

// Makes a work directory and takes its lock. Another run that starts at the same moment may find
// the new directory before it is locked, take it for abandoned and remove it: the lock is then
// refused, or the name no longer leads to the locked directory, and the caller makes another.
int MakeLockedDirectory(std::string& path) {
    if (FaultInjected(FaultPoint::Create) || mkdtemp(path.data()) == nullptr) {
        return -2;
    }
    const int directory = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    struct stat named;
    if (directory >= 0 && flock(directory, LOCK_EX | LOCK_NB) == 0 &&
        fstat(directory, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
        return directory;
    }
    if (directory >= 0) {
        close(directory);
    }
    return -1;
}

}  // namespace

std::string CreateWorkDirectory(const std::string& parent) {
    RemoveAbandonedWorkDirectories(parent);
    const std::string pattern = parent + WorkDirectoryPrefix + std::to_string(getpid()) + ".XXXXXX";
    if (pattern.size() >= sizeof WorkDirectoryPath) {
        return std::string();
    }
    // Held back until the directory is known to the signal handlers, so that a stop never leaves
    // it behind.
    HoldStoppingSignals();
    std::string made;
    for (int attempt = 0; attempt < 16 && made.empty(); ++attempt) {
        std::string path = pattern;
        const int directory = MakeLockedDirectory(path);
        if (directory == -2) {
            break;
        }
        if (directory >= 0) {
            std::memcpy(WorkDirectoryPath, path.c_str(), path.size() + 1);
            WorkDirectoryFd = directory;
            made = path + PathSeparator;
        }
    }
    ReleaseStoppingSignals();
    return made;
}

void RemoveWorkDirectory() {
    if (WorkDirectoryFd < 0) {
        return;
    }
    RemoveFilesIn(WorkDirectoryFd);
    rmdir(WorkDirectoryPath);
    close(WorkDirectoryFd);
    WorkDirectoryFd = -1;
}

void RemoveWorkDirectoryOnSignal() {
    if (WorkDirectoryFd >= 0) {
        RemoveFilesIn(WorkDirectoryFd);
        rmdir(WorkDirectoryPath);
    }
}

}  // namespace platform
