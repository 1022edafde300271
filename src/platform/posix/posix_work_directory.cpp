// The run's private work directory inside the temporary directory, reached only through the
// descriptor the run holds; the removal of those that killed runs left behind, and the removal of
// its files that the signal handlers share.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix_faults.h"
#include "platform/posix/posix_work_directory.h"

namespace platform {
namespace {

constexpr char WorkDirectoryPrefix[] = "mendrix-";
// Written into every work directory as soon as it is locked: a directory without it was not made
// by this program, whatever its name, and is never removed as abandoned.
constexpr char WorkDirectoryMarker[] = "mendrix-work-directory";
constexpr mode_t PrivateDirectoryMode = 0700;
// A work directory's name: the prefix, the process id, a dot and six characters drawn from these.
constexpr int DrawnCharacters = 6;
constexpr char NameCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The work directory, held open and locked for the whole run: a later run that can take the lock
// knows that the process which made the directory has ended. Its parent is held too, so that the
// directory's own entry is removed at the end only while it still leads to the directory held.
// Fixed storage, so that the signal handlers can use it.
int WorkDirectoryFd = -1;
int WorkParentFd = -1;
char WorkDirectoryPath[4096];
char WorkDirectoryLeaf[256];

int OpenDirectoryAt(int parent, const char* name) {
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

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
                ino64_t Inode;
                off64_t Next;
                unsigned short Length;
                unsigned char Type;
                char Name[1];
            };
            const auto* entry = reinterpret_cast<const LinuxDirent*>(entries + at);
            if (entry->Type != DT_DIR) {
                unlinkat(directory, entry->Name, 0);
            }
            at += entry->Length;
        }
    }
}

// Removes the open directory's entry in its parent, once it is empty, while the name still leads
// to that directory and not to whatever someone put there since. System calls only.
void RemoveDirectoryEntry(int parent, const char* name, int directory) {
    struct stat held;
    struct stat named;
    if (fstat(directory, &held) == 0 && fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        unlinkat(parent, name, AT_REMOVEDIR);
    }
}

// A directory this user owns that nobody else may enter: what every work directory is.
bool IsPrivateDirectoryOfOurs(int directory) {
    struct stat status;
    return fstat(directory, &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == geteuid() && (status.st_mode & 07777) == PrivateDirectoryMode;
}

bool HoldsMarker(int directory) {
    struct stat status;
    return fstatat(directory, WorkDirectoryMarker, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode) && status.st_uid == geteuid();
}

// A directory that this program made for a run that has ended: the user's own and private, as
// seen through the open directory itself, holding the marker, and with its lock free. Only then
// are its files and the directory removed; the lock stays held until then, so that no starting
// run takes it meanwhile.
void RemoveIfAbandoned(int parent, const char* name) {
    const int directory = OpenDirectoryAt(parent, name);
    if (directory < 0) {
        return;
    }
    if (IsPrivateDirectoryOfOurs(directory) && HoldsMarker(directory) &&
        flock(directory, LOCK_EX | LOCK_NB) == 0) {
        RemoveFilesIn(directory);
        RemoveDirectoryEntry(parent, name, directory);
    }
    close(directory);
}

// Only a name that a run could have drawn is looked at: a temporary directory may hold many other
// entries whose names begin alike, and opening each would cost the start of every run.
bool HasWorkDirectoryShape(const char* name) {
    const std::size_t prefix = sizeof WorkDirectoryPrefix - 1;
    if (std::strncmp(name, WorkDirectoryPrefix, prefix) != 0) {
        return false;
    }
    const char* at = name + prefix;
    const char* digits = at;
    while (*at >= '0' && *at <= '9') {
        ++at;
    }
    if (at == digits || *at != '.') {
        return false;
    }
    const char* drawn = at + 1;
    constexpr std::size_t drawnLength = DrawnCharacters;
    return std::strlen(drawn) == drawnLength && std::strspn(drawn, NameCharacters) == drawnLength;
}

void RemoveAbandonedWorkDirectories(int parent) {
    const int listed = fcntl(parent, F_DUPFD_CLOEXEC, 0);
    DIR* listing = listed < 0 ? nullptr : fdopendir(listed);
    if (listing == nullptr) {
        if (listed >= 0) {
            close(listed);
        }
        return;
    }
    while (const dirent* entry = readdir(listing)) {
        if (HasWorkDirectoryShape(entry->d_name) &&
            (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)) {
            RemoveIfAbandoned(parent, entry->d_name);
        }
    }
    closedir(listing);
}

bool WriteMarker(int directory) {
    const int marker = openat(directory, WorkDirectoryMarker,
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (marker < 0) {
        return false;
    }
    close(marker);
    return true;
}

constexpr int MaxNameTries = 64;

bool DrawName(char* leaf, std::size_t prefixLength) {
    unsigned char drawn[DrawnCharacters];
    if (getentropy(drawn, sizeof drawn) != 0) {
        return false;
    }
    for (int i = 0; i < DrawnCharacters; ++i) {
        leaf[prefixLength + i] = NameCharacters[drawn[i] % (sizeof NameCharacters - 1)];
    }
    leaf[prefixLength + DrawnCharacters] = '\0';
    return true;
}

// Makes a work directory in the parent under a name not taken yet, then opens it by that name and
// proves that what the name leads to is a private directory of this user's (someone who may
// write in the parent could have put another there meanwhile), locks it and marks it. The
// descriptor, or -1 when any step fails.
int MakeWorkDirectory(int parent, char* leaf, std::size_t prefixLength) {
    if (FaultInjected(FaultPoint::Create)) {
        return -1;
    }
    bool made = false;
    for (int tries = 0; !made && tries < MaxNameTries; ++tries) {
        if (!DrawName(leaf, prefixLength)) {
            return -1;
        }
        made = mkdirat(parent, leaf, PrivateDirectoryMode) == 0;
        if (!made && errno != EEXIST) {
            return -1;
        }
    }
    const int directory = made ? OpenDirectoryAt(parent, leaf) : -1;
    if (directory >= 0 && IsPrivateDirectoryOfOurs(directory) &&
        flock(directory, LOCK_EX | LOCK_NB) == 0 && WriteMarker(directory)) {
        return directory;
    }
    if (directory >= 0) {
        close(directory);
    }
    return -1;
}

}  // namespace

std::string CreateWorkDirectory(const std::string& parent) {
    const std::string prefix = WorkDirectoryPrefix + std::to_string(getpid()) + ".";
    if (prefix.size() + DrawnCharacters >= sizeof WorkDirectoryLeaf ||
        parent.size() + prefix.size() + DrawnCharacters >= sizeof WorkDirectoryPath) {
        return std::string();
    }
    const int parentFd =
        open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        return std::string();
    }
    RemoveAbandonedWorkDirectories(parentFd);
    // Held back until the directory is known to the signal handlers, so that a stop never leaves
    // it behind.
    HoldStoppingSignals();
    char leaf[sizeof WorkDirectoryLeaf];
    std::memcpy(leaf, prefix.c_str(), prefix.size());
    const int directory = MakeWorkDirectory(parentFd, leaf, prefix.size());
    std::string made;
    if (directory >= 0) {
        WorkDirectoryFd = directory;
        WorkParentFd = parentFd;
        std::memcpy(WorkDirectoryLeaf, leaf, sizeof leaf);
        made = parent + leaf;
        std::memcpy(WorkDirectoryPath, made.c_str(), made.size() + 1);
        made += PathSeparator;
    }
    ReleaseStoppingSignals();
    if (directory < 0) {
        close(parentFd);
    }
    return made;
}

std::string WorkFileNameOf(const std::string& path) {
    if (WorkDirectoryFd < 0) {
        return std::string();
    }
    const std::size_t directoryLength = std::strlen(WorkDirectoryPath);
    if (path.size() <= directoryLength + 1 ||
        path.compare(0, directoryLength, WorkDirectoryPath) != 0 ||
        path[directoryLength] != PathSeparator ||
        path.find(PathSeparator, directoryLength + 1) != std::string::npos) {
        return std::string();
    }
    return path.substr(directoryLength + 1);
}

bool CreateWorkFile(const std::string& workName, NativeFile& file) {
    if (FaultInjected(FaultPoint::Create)) {
        return false;
    }
    int fd;
    do {
        fd = openat(WorkDirectoryFd, workName.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    file.Value = fd;
    return true;
}

bool OpenWorkFileForReading(const std::string& workName, NativeFile& file) {
    int fd;
    do {
        fd = openat(WorkDirectoryFd, workName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat status;
    if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        return false;
    }
    file.Value = fd;
    return true;
}

bool RemoveWorkFile(const std::string& workName) {
    if (FaultInjected(FaultPoint::Delete)) {
        return false;
    }
    return unlinkat(WorkDirectoryFd, workName.c_str(), 0) == 0;
}

bool WorkFileIsPresent(const std::string& workName) {
    struct stat status;
    return fstatat(WorkDirectoryFd, workName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

int WorkDirectoryDescriptor() {
    return WorkDirectoryFd;
}

void RemoveWorkDirectory() {
    if (WorkDirectoryFd < 0) {
        return;
    }
    RemoveWorkDirectoryOnSignal();
    close(WorkDirectoryFd);
    close(WorkParentFd);
    WorkDirectoryFd = -1;
    WorkParentFd = -1;
}

void RemoveWorkDirectoryOnSignal() {
    if (WorkDirectoryFd >= 0) {
        RemoveFilesIn(WorkDirectoryFd);
        RemoveDirectoryEntry(WorkParentFd, WorkDirectoryLeaf, WorkDirectoryFd);
    }
}

}  // namespace platform
