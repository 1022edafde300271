// Names below a tree's root, resolved through directory descriptors one component at a time with
// links never followed, and the file operations on them.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_case_listing.h"
#include "platform/posix/posix_faults.h"
#include "platform/posix/posix_flush_ring.h"
#include "platform/posix/posix_path_case.h"
#include "platform/posix/posix_tree.h"
#include "platform/posix/posix_work_directory.h"
#include "platform/tree_names.h"

namespace platform {
namespace {

// A descriptor that closes itself, so that every early return of a walk gives it back; a kept
// directory is only borrowed and stays open.
struct Descriptor {
    int Value = -1;
    bool Kept = false;
    Descriptor() = default;
    explicit Descriptor(int fd, bool borrowed = false) : Value(fd), Kept(borrowed) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            Value = other.Value;
            Kept = other.Kept;
            other.Value = -1;
        }
        return *this;
    }
    ~Descriptor() { Reset(); }
    void Reset() {
        if (Value >= 0 && !Kept) {
            close(Value);
        }
        Value = -1;
        Kept = false;
    }
};

int OpenAt(int directory, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = openat(directory, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::string RootPath(const std::string& root) {
    return root.empty() ? std::string(".") : ResolvePathCase(root);
}

// Makes the root and its missing parents, as the user named them; a directory patch may be
// applied to a new path.
void MakeRootDirectories(const std::string& path) {
    for (std::size_t slash = path.find(PathSeparator, 1); slash != std::string::npos;
         slash = path.find(PathSeparator, slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0777);
    }
    mkdir(path.c_str(), 0777);
}

// Opens the root as the user named it, links followed and case resolved; with create, a missing
// root is made first.
int OpenRoot(const std::string& root, bool create = false) {
    // A root spelt as it is on disk, the usual case, opens at once; only a missing one is looked
    // for by case.
    int fd = OpenAt(AT_FDCWD, root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY);
    if (fd >= 0 || errno != ENOENT) {
        return fd;
    }
    const std::string path = RootPath(root);
    fd = OpenAt(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY);
    if (fd < 0 && errno == ENOENT && create) {
        MakeRootDirectories(path);
        fd = OpenAt(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY);
    }
    return fd;
}

// Whether the deepest existing directory on the way to a root that does not exist yet takes new
// entries.
bool MissingRootIsWritable(const std::string& root) {
    std::string path = RootPath(root);
    struct stat status;
    while (stat(path.c_str(), &status) != 0) {
        const std::size_t slash = path.rfind(PathSeparator);
        if (slash == std::string::npos) {
            path.assign(1, '.');
        } else {
            path.resize(slash == 0 ? 1 : slash);
        }
    }
    return S_ISDIR(status.st_mode) && access(path.c_str(), W_OK | X_OK) == 0;
}

// The directories of the trees that the current pass has reached, by the root as the user gave it
// and the directory's name below it, kept open so that the many operations on the files of one
// directory walk to it once. Only directories found under their exact names are kept: a name that
// was found by case is looked up again each time, since an exact one may appear meanwhile. A
// directory moved elsewhere while kept is followed there; one made meanwhile is walked to when it
// is first needed. Bounded, so that descriptors are left for the files of the run.
constexpr std::size_t KeptDirectoriesLimit = 256;
std::unordered_map<std::string, int> KeptDirectories;
// Roots found missing in this pass: a tree applied to a new path has none until the apply pass
// makes it, and each of its entries would look for it again.
std::unordered_set<std::string> MissingRoots;
// Of those, the ones whose deepest existing directory was found to take new entries: each entry of
// such a tree asks again.
std::unordered_set<std::string> WritableMissingRoots;

std::string KeptDirectoryKey(const std::string& root, const std::string& directoryName) {
    std::string key = root;
    key.push_back('\0');
    return key.append(directoryName);
}

int KeptDirectoryOf(const std::string& root, const std::string& directoryName) {
    const auto found = KeptDirectories.find(KeptDirectoryKey(root, directoryName));
    return found == KeptDirectories.end() ? -1 : found->second;
}

// Keeps the open directory for the rest of the pass where there is room; true when it is kept,
// and then no longer the caller's to close.
bool KeepDirectory(const std::string& root, const std::string& directoryName, int fd) {
    if (KeptDirectories.size() >= KeptDirectoriesLimit) {
        return false;
    }
    return KeptDirectories.emplace(KeptDirectoryKey(root, directoryName), fd).second;
}

// The root, from the kept directories or opened (and made, with create) and kept.
Descriptor ReachRoot(const std::string& root, bool create = false) {
    const int kept = KeptDirectoryOf(root, std::string());
    if (kept >= 0) {
        return Descriptor(kept, true);
    }
    if (!create && MissingRoots.count(root) != 0) {
        errno = ENOENT;
        return Descriptor();
    }
    const int fd = OpenRoot(root, create);
    if (fd < 0 && errno == ENOENT) {
        MissingRoots.insert(root);
    } else if (fd >= 0) {
        MissingRoots.erase(root);
    }
    return Descriptor(fd, fd >= 0 && KeepDirectory(root, std::string(), fd));
}

enum class Step { Found, Missing, LinkInTheWay, FileInTheWay };

TreeWalkState StateOf(Step step) {
    return step == Step::LinkInTheWay   ? TreeWalkState::LinkInTheWay
           : step == Step::FileInTheWay ? TreeWalkState::FileInTheWay
                                        : TreeWalkState::Missing;
}

// Looks the component up in the directory by its exact name, then by case; the component is then
// spelt as on disk. Its own status, never a link's target.
Step LookUpComponent(int directory, std::string& component, struct stat& status) {
    if (fstatat(directory, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return Step::Found;
    }
    if (errno != ENOENT) {
        return errno == ELOOP     ? Step::LinkInTheWay
               : errno == ENOTDIR ? Step::FileInTheWay
                                  : Step::Missing;
    }
    std::string match;
    if (FindCaseMatch(directory, component, match) &&
        fstatat(directory, match.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        component = match;
        return Step::Found;
    }
    return Step::Missing;
}

// Makes the directory, or finds it made meanwhile; madeNow says which.
bool MakeDirectoryAt(int directory, const std::string& name, bool& madeNow) {
    madeNow = mkdirat(directory, name.c_str(), 0777) == 0;
    if (madeNow) {
        NoteNameAdded(directory, name);
        return true;
    }
    return errno == EEXIST;
}

// Steps into a directory that was found; a link or anything else fails, also when it was swapped
// for one since it was looked at.
int EnterDirectory(int directory, const std::string& component) {
    return OpenAt(directory, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
}

#if defined(__linux__) && defined(SYS_openat2)
// The whole directory name in one call where it exists as spelt and holds no link.
int EnterExactDirectory(int root, const std::string& directoryName) {
    open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, root, directoryName.c_str(), &how, sizeof how));
}
#else
int EnterExactDirectory(int, const std::string&) {
    errno = ENOSYS;
    return -1;
}
#endif

// Moves an entry between two directories; fails when anything is at the destination.
bool MoveWithoutReplacing(int fromDirectory, const std::string& from, int toDirectory,
                          const std::string& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (renameat2(fromDirectory, from.c_str(), toDirectory, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != ENOSYS && errno != EINVAL) {
        return false;
    }
#endif
    // Where the file system cannot refuse the replacement in the rename itself, a hard link can:
    // linkat(2) fails when the destination exists.
    if (linkat(fromDirectory, from.c_str(), toDirectory, to.c_str(), 0) != 0) {
        return false;
    }
    unlinkat(fromDirectory, from.c_str(), 0);
    return true;
}

}  // namespace

namespace {

// The walk has reached the directory that holds the leaf; a directory found under its exact name
// is kept for the rest of the pass.
void ReachParent(TreeWalk& walk, const std::string& root, const std::string& exact,
                 Descriptor& directory) {
    walk.State = TreeWalkState::Reached;
    walk.Directory = directory.Value;
    walk.Kept =
        directory.Kept || (walk.ParentName == exact && KeepDirectory(root, exact, directory.Value));
    directory.Value = -1;
}

}  // namespace

TreeWalk WalkToParent(const std::string& root, const std::string& name,
                      MissingDirectories missing) {
    const bool create = missing == MissingDirectories::Make;
    TreeWalk walk;
    std::vector<std::string> components = TreeNameComponents(name);
    if (!components.empty()) {
        walk.Leaf = components.back();
        components.pop_back();
    }
    std::string exact;
    for (const std::string& component : components) {
        exact = JoinTreeNames(exact, component);
    }
    const int kept = components.empty() ? -1 : KeptDirectoryOf(root, exact);
    if (kept >= 0) {
        walk.State = TreeWalkState::Reached;
        walk.Directory = kept;
        walk.Kept = true;
        walk.ParentName = exact;
        return walk;
    }
    Descriptor directory = ReachRoot(root, create);
    if (directory.Value < 0) {
        walk.State = TreeWalkState::Missing;
        walk.Leaf.clear();
        return walk;
    }
    if (walk.Leaf.empty()) {
        walk.State = TreeWalkState::FileInTheWay;  // the root itself is no file of the tree
        return walk;
    }
    if (!components.empty() && !create) {
        Descriptor entered(EnterExactDirectory(directory.Value, exact));
        if (entered.Value >= 0) {
            walk.ParentName = exact;
            ReachParent(walk, root, exact, entered);
            return walk;
        }
    }
    for (std::string& component : components) {
        struct stat status;
        Step step = LookUpComponent(directory.Value, component, status);
        bool madeNow = false;
        if (step == Step::Missing && create &&
            MakeDirectoryAt(directory.Value, component, madeNow)) {
            step = fstatat(directory.Value, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
                       ? Step::Found
                       : Step::Missing;
        }
        if (step == Step::Found && !S_ISDIR(status.st_mode)) {
            step = S_ISLNK(status.st_mode) ? Step::LinkInTheWay : Step::FileInTheWay;
        }
        walk.ParentName = JoinTreeNames(walk.ParentName, component);
        if (step != Step::Found) {
            walk.State = StateOf(step);
            walk.Directory = directory.Value;  // the deepest directory that exists
            walk.Kept = directory.Kept;
            directory.Value = -1;
            return walk;
        }
        Descriptor entered(EnterDirectory(directory.Value, component));
        if (entered.Value < 0) {
            // Swapped for something else since it was looked at.
            walk.State = errno == ENOENT  ? TreeWalkState::Missing
                         : errno == ELOOP ? TreeWalkState::LinkInTheWay
                                          : TreeWalkState::FileInTheWay;
            return walk;
        }
        directory = std::move(entered);
    }
    ReachParent(walk, root, exact, directory);
    return walk;
}

TreeWalk::TreeWalk(TreeWalk&& other) noexcept
    : State(other.State),
      Directory(std::exchange(other.Directory, -1)),
      Kept(std::exchange(other.Kept, false)),
      ParentName(std::move(other.ParentName)),
      Leaf(std::move(other.Leaf)) {}

TreeWalk::~TreeWalk() {
    if (Directory >= 0 && !Kept) {
        close(Directory);
    }
}

int TakeWalkDirectory(TreeWalk& walk) {
    const int fd = walk.Kept ? fcntl(walk.Directory, F_DUPFD_CLOEXEC, 0) : walk.Directory;
    walk.Directory = -1;
    walk.Kept = false;
    return fd;
}

void ForgetTreeDirectories() {
    for (const auto& [key, fd] : KeptDirectories) {
        UnshareMarkedDirectory(fd);
        close(fd);
    }
    KeptDirectories.clear();
    MissingRoots.clear();
    WritableMissingRoots.clear();
    ForgetCaseListings();
}

bool ResolveTreeName(const std::string& root, const std::string& name, std::string& resolved) {
    PathKind kind;
    return ResolveTreeName(root, name, resolved, kind);
}

bool ResolveTreeName(const std::string& root, const std::string& name, std::string& resolved,
                     PathKind& kind) {
    kind = PathKind::Missing;
    TreeWalk walk = WalkToParent(root, name, MissingDirectories::Stop);
    if (walk.State == TreeWalkState::LinkInTheWay) {
        return false;
    }
    if (walk.State == TreeWalkState::Reached) {
        struct stat status;
        if (LookUpComponent(walk.Directory, walk.Leaf, status) == Step::Found) {
            kind = S_ISDIR(status.st_mode) ? PathKind::Directory : PathKind::File;
        }
        resolved = JoinTreeNames(walk.ParentName, walk.Leaf);
        return true;
    }
    resolved = JoinGivenBeyond(walk.ParentName, name);
    return true;
}

PathKind KindOfTreeName(const std::string& root, const std::string& name) {
    const TreeWalk walk = WalkToParent(root, name, MissingDirectories::Stop);
    struct stat status;
    if (walk.State != TreeWalkState::Reached ||
        fstatat(walk.Directory, walk.Leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return PathKind::Missing;
    }
    return S_ISDIR(status.st_mode) ? PathKind::Directory : PathKind::File;
}

bool OpenTreeFileForReading(const std::string& root, const std::string& name, NativeFile& file,
                            std::int64_t& size) {
    TreeWalk walk = WalkToParent(root, name, MissingDirectories::Stop);
    struct stat status;
    if (walk.State != TreeWalkState::Reached ||
        LookUpComponent(walk.Directory, walk.Leaf, status) != Step::Found ||
        !S_ISREG(status.st_mode)) {
        return false;
    }
    Descriptor opened(
        OpenAt(walk.Directory, walk.Leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    // O_NONBLOCK may stay: Linux reads a regular file alike with it or without it.
    if (opened.Value < 0 || fstat(opened.Value, &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    file.Value = std::exchange(opened.Value, -1);
    size = status.st_size;
    return true;
}

bool MakeTreeDirectories(const std::string& root, const std::string& directoryName) {
    bool madeNow = false;
    return MakeTreeDirectories(root, directoryName, madeNow);
}

bool MakeTreeDirectories(const std::string& root, const std::string& directoryName, bool& madeNow) {
    madeNow = false;
    if (FaultInjected(FaultPoint::Create)) {
        return false;
    }
    const std::vector<std::string> components = TreeNameComponents(directoryName);
    if (components.empty()) {
        return ReachRoot(root, true).Value >= 0;
    }
    // A directory this pass keeps open exists: the installations of a tree put many files in one.
    std::string exact;
    for (const std::string& component : components) {
        exact = JoinTreeNames(exact, component);
    }
    if (KeptDirectoryOf(root, exact) >= 0) {
        return true;
    }
    // The walk makes the directories on the way to a leaf; the last one is made here.
    TreeWalk walk = WalkToParent(root, directoryName, MissingDirectories::Make);
    struct stat status;
    if (walk.State != TreeWalkState::Reached ||
        (LookUpComponent(walk.Directory, walk.Leaf, status) == Step::Missing &&
         !MakeDirectoryAt(walk.Directory, walk.Leaf, madeNow))) {
        return false;
    }
    return fstatat(walk.Directory, walk.Leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(status.st_mode);
}

bool TreeDirectoryIsWritable(const std::string& root, const std::string& directoryName) {
    Descriptor directory = ReachRoot(root);
    if (directory.Value < 0) {
        if (WritableMissingRoots.count(root) != 0) {
            return true;
        }
        const bool writable = MissingRootIsWritable(root);
        if (writable) {
            WritableMissingRoots.insert(root);
        }
        return writable;
    }
    if (TreeNameComponents(directoryName).empty()) {
        return faccessat(directory.Value, ".", W_OK | X_OK, AT_EACCESS) == 0;
    }
    TreeWalk walk = WalkToParent(root, directoryName, MissingDirectories::Stop);
    if (walk.State != TreeWalkState::Reached) {
        return walk.State == TreeWalkState::Missing && walk.Directory >= 0 &&
               faccessat(walk.Directory, ".", W_OK | X_OK, AT_EACCESS) == 0;
    }
    struct stat status;
    const Step step = LookUpComponent(walk.Directory, walk.Leaf, status);
    return step == Step::Found ? S_ISDIR(status.st_mode) &&
                                     faccessat(walk.Directory, walk.Leaf.c_str(), W_OK | X_OK,
                                               AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0
                               : step == Step::Missing &&
                                     faccessat(walk.Directory, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

bool CreateTreeFile(const std::string& root, const std::string& name, NativeFile& file,
                    NewFileAccess access) {
    if (FaultInjected(FaultPoint::Create)) {
        return false;
    }
    const TreeWalk walk = WalkToParent(root, name, MissingDirectories::Stop);
    const mode_t mode = access == NewFileAccess::OwnerOnly ? 0600 : 0666;
    const int fd = walk.State == TreeWalkState::Reached
                       ? OpenAt(walk.Directory, walk.Leaf.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode)
                       : -1;
    if (fd < 0) {
        return false;
    }
    NoteNameAdded(walk.Directory, walk.Leaf);
    file.Value = fd;
    return true;
}

bool MoveTreeFile(const std::string& root, const std::string& from, const std::string& to,
                  MoveMode mode) {
    if (FaultInjected(FaultPoint::Move)) {
        return false;
    }
    const TreeWalk source = WalkToParent(root, from, MissingDirectories::Stop);
    const TreeWalk destination = WalkToParent(root, to, MissingDirectories::Stop);
    if (source.State != TreeWalkState::Reached || destination.State != TreeWalkState::Reached) {
        return false;
    }
    const bool moved = mode == MoveMode::Replace
                           ? renameat(source.Directory, source.Leaf.c_str(), destination.Directory,
                                      destination.Leaf.c_str()) == 0
                           : MoveWithoutReplacing(source.Directory, source.Leaf,
                                                  destination.Directory, destination.Leaf);
    if (moved) {
        NoteNameMoved(source.Directory, source.Leaf, destination.Directory, destination.Leaf);
    }
    return moved;
}

bool LinkTreeFile(const std::string& root, const std::string& from, const std::string& to) {
    if (FaultInjected(FaultPoint::Move)) {
        return false;
    }
    const TreeWalk source = WalkToParent(root, from, MissingDirectories::Stop);
    const TreeWalk destination = WalkToParent(root, to, MissingDirectories::Stop);
    const bool linked = source.State == TreeWalkState::Reached &&
                        destination.State == TreeWalkState::Reached &&
                        linkat(source.Directory, source.Leaf.c_str(), destination.Directory,
                               destination.Leaf.c_str(), 0) == 0;
    if (linked) {
        NoteNameAdded(destination.Directory, destination.Leaf);
    }
    return linked;
}

bool AdoptIntoTree(const std::string& workName, const std::string& root, const std::string& name,
                   NativeFile& file) {
    if (FaultInjected(FaultPoint::Move)) {
        return false;
    }
    const int work = WorkDirectoryDescriptor();
    Descriptor opened(OpenAt(work, workName.c_str(), O_RDWR | O_NOFOLLOW));
    struct stat adopted;
    if (opened.Value < 0 || fstat(opened.Value, &adopted) != 0 || !S_ISREG(adopted.st_mode)) {
        return false;
    }
    const TreeWalk walk = WalkToParent(root, name, MissingDirectories::Stop);
    bool moved = walk.State == TreeWalkState::Reached &&
                 MoveWithoutReplacing(work, workName, walk.Directory, walk.Leaf);
    if (moved) {
        NoteNameAdded(walk.Directory, walk.Leaf);
        // The work directory is the user's own and private, so the entry moved is the file opened;
        // should it ever not be, the file that arrived is taken back out rather than installed.
        struct stat arrived;
        moved = fstatat(walk.Directory, walk.Leaf.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) == 0 &&
                arrived.st_dev == adopted.st_dev && arrived.st_ino == adopted.st_ino;
        if (!moved) {
            unlinkat(walk.Directory, walk.Leaf.c_str(), 0);
            NoteNameRemoved(walk.Directory, walk.Leaf);
        }
    }
    if (!moved) {
        return false;
    }
    file.Value = opened.Value;
    opened.Value = -1;
    return true;
}

namespace {

// A directory of the tree, or the root itself, open for reading its entries; -1 when it cannot be
// reached without a link.
int OpenTreeDirectory(const std::string& root, const std::string& directoryName) {
    if (TreeNameComponents(directoryName).empty()) {
        const Descriptor directory = ReachRoot(root);
        return directory.Value < 0 ? -1 : OpenAt(directory.Value, ".", O_RDONLY | O_DIRECTORY);
    }
    TreeWalk walk = WalkToParent(root, directoryName, MissingDirectories::Stop);
    struct stat status;
    // The last component is found by case too, as the walk found the ones before it.
    return walk.State == TreeWalkState::Reached &&
                   LookUpComponent(walk.Directory, walk.Leaf, status) == Step::Found
               ? OpenAt(walk.Directory, walk.Leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW)
               : -1;
}

}  // namespace

std::vector<std::string> TreeDirectoryNames(const std::string& root,
                                            const std::string& directoryName) {
    std::vector<std::string> names;
    const int listingFd = OpenTreeDirectory(root, directoryName);
    DIR* listing = listingFd < 0 ? nullptr : fdopendir(listingFd);
    if (listing == nullptr) {
        if (listingFd >= 0) {
            close(listingFd);
        }
        return names;
    }
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(listing);
    return names;
}

bool RemoveTreeFile(const std::string& root, const std::string& name) {
    if (FaultInjected(FaultPoint::Delete)) {
        return false;
    }
    const TreeWalk walk = WalkToParent(root, name, MissingDirectories::Stop);
    if (walk.State != TreeWalkState::Reached ||
        unlinkat(walk.Directory, walk.Leaf.c_str(), 0) != 0) {
        return false;
    }
    NoteNameRemoved(walk.Directory, walk.Leaf);
    return true;
}

bool CopyTreePermissions(const std::string& root, const std::string& name, NativeFile to) {
    const TreeWalk walk = WalkToParent(root, name, MissingDirectories::Stop);
    struct stat status;
    return walk.State == TreeWalkState::Reached &&
           fstatat(walk.Directory, walk.Leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode) &&
           fchmod(static_cast<int>(to.Value), status.st_mode & 07777) == 0;
}

bool SyncTreeDirectory(const std::string& root, const std::string& directoryName) {
    if (FaultInjected(FaultPoint::Flush)) {
        return false;
    }
    Descriptor directory(OpenTreeDirectory(root, directoryName));
    return directory.Value >= 0 && fsync(directory.Value) == 0;
}

bool SyncTreeDirectories(const std::vector<std::pair<std::string, std::string>>& directories) {
    // A directory that cannot be reached, or whose flush is to fail, has no descriptor to flush:
    // the system refuses its flush, in the batch's results as any other failure.
    constexpr int NoDescriptor = -1;
    std::vector<int> descriptors;
    for (const auto& [root, directoryName] : directories) {
        descriptors.push_back(FaultInjected(FaultPoint::Flush)
                                  ? NoDescriptor
                                  : OpenTreeDirectory(root, directoryName));
    }
    std::vector<int> failures;
    FlushDescriptors(descriptors, failures);
    for (const int descriptor : descriptors) {
        if (descriptor >= 0) {
            close(descriptor);
        }
    }
    return std::all_of(failures.begin(), failures.end(), [](int failure) { return failure == 0; });
}

}  // namespace platform
