// Names below a tree's root, resolved one component at a time with links and junctions never
// entered, and the file operations on them. Windows file systems match names without regard to
// case by themselves.
#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "platform/tree_names.h"
#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_tree.h"

namespace platform {
namespace {

constexpr DWORD NoAttributes = INVALID_FILE_ATTRIBUTES;

bool IsLink(DWORD attributes) {
    return attributes != NoAttributes && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsRealDirectory(DWORD attributes) {
    return attributes != NoAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           !IsLink(attributes);
}

std::string RootPath(const std::string& root) {
    std::string path = root.empty() ? std::string(".") : root;
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
           path[path.size() - 2] != ':') {
        path.pop_back();
    }
    return path;
}

std::string JoinName(const std::string& directory, const std::string& name) {
    return directory.empty() || directory.back() == '\\' || directory.back() == '/'
               ? directory + name
               : directory + '\\' + name;
}

// Makes the root and its missing parents, as the user named them; a directory patch may be
// applied to a new path.
void MakeRootDirectories(const std::string& path) {
    for (std::size_t at = path.find_first_of("\\/", 1); at != std::string::npos;
         at = path.find_first_of("\\/", at + 1)) {
        CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryA(path.c_str(), nullptr);
}

// The entry's name as the directory spells it, when it exists.
std::string SpeltOnDisk(const std::string& directory, const std::string& component) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(JoinName(directory, component).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return component;
    }
    FindClose(search);
    return found.cFileName;
}

}  // namespace

TreeWalk WalkToParent(const std::string& root, const std::string& name,
                      MissingDirectories missing) {
    const bool create = missing == MissingDirectories::Make;
    TreeWalk walk;
    walk.Directory = RootPath(root);
    DWORD attributes = GetFileAttributesA(walk.Directory.c_str());
    if (attributes == NoAttributes && create) {
        MakeRootDirectories(walk.Directory);
        attributes = GetFileAttributesA(walk.Directory.c_str());
    }
    // The root is taken as the user named it, a link included.
    if (attributes == NoAttributes || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        walk.State = TreeWalkState::Missing;
        walk.Directory.clear();
        return walk;
    }
    std::vector<std::string> components = TreeNameComponents(name);
    if (components.empty()) {
        walk.State = TreeWalkState::FileInTheWay;  // the root itself is no file of the tree
        return walk;
    }
    walk.LeafName = components.back();
    components.pop_back();
    for (std::string& component : components) {
        const std::string path = JoinName(walk.Directory, component);
        attributes = GetFileAttributesA(path.c_str());
        if (attributes == NoAttributes && create && CreateDirectoryA(path.c_str(), nullptr)) {
            attributes = GetFileAttributesA(path.c_str());
        }
        if (attributes != NoAttributes) {
            component = SpeltOnDisk(walk.Directory, component);
        }
        walk.ParentName = JoinTreeNames(walk.ParentName, component);
        if (!IsRealDirectory(attributes)) {
            walk.State = attributes == NoAttributes ? TreeWalkState::Missing
                         : IsLink(attributes)       ? TreeWalkState::LinkInTheWay
                                                    : TreeWalkState::FileInTheWay;
            return walk;
        }
        walk.Directory = JoinName(walk.Directory, component);
    }
    walk.State = TreeWalkState::Reached;
    return walk;
}

bool ResolveTreeName(const std::string& root, const std::string& name, std::string& resolved) {
    const TreeWalk walk = WalkToParent(root, name, MissingDirectories::Stop);
    if (walk.State == TreeWalkState::LinkInTheWay) {
        return false;
    }
    if (walk.State == TreeWalkState::Reached) {
        resolved = JoinTreeNames(walk.ParentName, SpeltOnDisk(walk.Directory, walk.LeafName));
        return true;
    }
    resolved = JoinGivenBeyond(walk.ParentName, name);
    return true;
}

bool ResolveTreeName(const std::string& root, const std::string& name, std::string& resolved,
                     PathKind& kind) {
    kind = PathKind::Missing;
    if (!ResolveTreeName(root, name, resolved)) {
        return false;
    }
    kind = KindOfTreeName(root, resolved);
    return true;
}

PathKind KindOfTreeName(const std::string& root, const std::string& name) {
    const TreeWalk walk = WalkToParent(root, name, MissingDirectories::Stop);
    if (walk.State != TreeWalkState::Reached) {
        return PathKind::Missing;
    }
    const DWORD attributes = GetFileAttributesA(walk.Leaf().c_str());
    return attributes == NoAttributes    ? PathKind::Missing
           : IsRealDirectory(attributes) ? PathKind::Directory
                                         : PathKind::File;
}

bool OpenTreeFileForReading(const std::string& root, const std::string& name, NativeFile& file,
                            std::int64_t& size) {
    const TreeWalk walk = WalkToParent(root, name, MissingDirectories::Stop);
    // The link itself is opened where one was planted since the walk, and then refused.
    if (walk.State != TreeWalkState::Reached ||
        !TakeRegularFile(OpenExistingFile(walk.Leaf(), true), file)) {
        return false;
    }
    size = SizeOfFile(file);
    return true;
}

bool MakeTreeDirectories(const std::string& root, const std::string& directoryName) {
    bool madeNow = false;
    return MakeTreeDirectories(root, directoryName, madeNow);
}

bool MakeTreeDirectories(const std::string& root, const std::string& directoryName, bool& madeNow) {
    madeNow = false;
    if (TreeNameComponents(directoryName).empty()) {
        return WalkToParent(root, ".", MissingDirectories::Make).State != TreeWalkState::Missing;
    }
    // The walk makes the directories on the way to a leaf; the last one is made here.
    const TreeWalk walk = WalkToParent(root, directoryName, MissingDirectories::Make);
    if (walk.State != TreeWalkState::Reached) {
        return false;
    }
    madeNow = CreateDirectoryA(walk.Leaf().c_str(), nullptr) != 0;
    return IsRealDirectory(GetFileAttributesA(walk.Leaf().c_str()));
}

bool TreeDirectoryIsWritable(const std::string& root, const std::string& directoryName) {
    // Whether an access control list lets this user add files shows only when one is added; what
    // can be seen here is that nothing but a directory is in the way.
    const TreeWalk walk = WalkToParent(root, directoryName, MissingDirectories::Stop);
    if (walk.State == TreeWalkState::Reached) {
        const DWORD attributes = GetFileAttributesA(walk.Leaf().c_str());
        return attributes == NoAttributes || IsRealDirectory(attributes);
    }
    return walk.State == TreeWalkState::Missing || TreeNameComponents(directoryName).empty();
}

bool CreateTreeFile(const std::string& root, const std::string& name, NativeFile& file,
                    NewFileAccess) {
    const TreeWalk walk = WalkToParent(root, name, MissingDirectories::Stop);
    return walk.State == TreeWalkState::Reached && TakeHandle(CreateNewFile(walk.Leaf()), file);
}

bool MoveTreeFile(const std::string& root, const std::string& from, const std::string& to,
                  MoveMode mode) {
    const TreeWalk source = WalkToParent(root, from, MissingDirectories::Stop);
    const TreeWalk destination = WalkToParent(root, to, MissingDirectories::Stop);
    if (source.State != TreeWalkState::Reached || destination.State != TreeWalkState::Reached) {
        return false;
    }
    // MoveFileA never replaces; MoveFileExA replaces in one step, and fails on a read-only file.
    return mode == MoveMode::Replace
               ? MoveFileExA(source.Leaf().c_str(), destination.Leaf().c_str(),
                             MOVEFILE_REPLACE_EXISTING) != 0
               : MoveFileA(source.Leaf().c_str(), destination.Leaf().c_str()) != 0;
}

bool LinkTreeFile(const std::string& root, const std::string& from, const std::string& to) {
    const TreeWalk source = WalkToParent(root, from, MissingDirectories::Stop);
    const TreeWalk destination = WalkToParent(root, to, MissingDirectories::Stop);
    return source.State == TreeWalkState::Reached && destination.State == TreeWalkState::Reached &&
           !IsLink(GetFileAttributesA(source.Leaf().c_str())) &&
           CreateHardLinkA(destination.Leaf().c_str(), source.Leaf().c_str(), nullptr) != 0;
}

bool AdoptIntoTree(const std::string& workName, const std::string& root, const std::string& name,
                   NativeFile& file) {
    const TreeWalk walk = WalkToParent(root, name, MissingDirectories::Stop);
    if (walk.State != TreeWalkState::Reached) {
        return false;
    }
    // Opened before the move, sharing deletion so that it can be moved while open: the handle is
    // the file that was moved. MoveFileA never replaces, and never copies to another volume. The
    // work directory cannot be renamed while the run holds it, so its path leads to it.
    const std::string path = WorkFilePath(workName);
    const HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (!IsRegularFile(handle) || MoveFileA(path.c_str(), walk.Leaf().c_str()) == 0) {
        CloseHandle(handle);
        return false;
    }
    return TakeHandle(handle, file);
}

bool RemoveTreeFile(const std::string& root, const std::string& name) {
    const TreeWalk walk = WalkToParent(root, name, MissingDirectories::Stop);
    // DeleteFileA removes a file link itself, never what it leads to, and never a directory.
    return walk.State == TreeWalkState::Reached && DeleteFileA(walk.Leaf().c_str()) != 0;
}

bool RemoveEmptyTreeDirectory(const std::string& root, const std::string& directoryName) {
    const TreeWalk walk = WalkToParent(root, directoryName, MissingDirectories::Stop);
    // RemoveDirectoryA refuses a directory that holds anything; a junction is never entered.
    return walk.State == TreeWalkState::Reached &&
           IsRealDirectory(GetFileAttributesA(walk.Leaf().c_str())) &&
           RemoveDirectoryA(walk.Leaf().c_str()) != 0;
}

std::vector<std::string> TreeDirectoryNames(const std::string& root,
                                            const std::string& directoryName) {
    std::vector<std::string> names;
    std::string directory;
    if (TreeNameComponents(directoryName).empty()) {
        directory = RootPath(root);
    } else {
        const TreeWalk walk = WalkToParent(root, directoryName, MissingDirectories::Stop);
        if (walk.State != TreeWalkState::Reached ||
            !IsRealDirectory(GetFileAttributesA(walk.Leaf().c_str()))) {
            return names;
        }
        directory = walk.Leaf();
    }
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(JoinName(directory, "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::string entry = found.cFileName;
        if (entry != "." && entry != "..") {
            names.push_back(entry);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

bool CopyTreePermissions(const std::string& root, const std::string& name, NativeFile) {
    // There are no permission bits to copy: the replaced file's attributes go with the replacement.
    return KindOfTreeName(root, name) == PathKind::File;
}

bool SyncTreeDirectory(const std::string&, const std::string&) {
    // NTFS logs its directory changes itself; a directory handle cannot be flushed without write
    // access to the whole volume.
    return true;
}

bool SyncTreeDirectories(const std::vector<std::pair<std::string, std::string>>&) {
    // As SyncTreeDirectory: NTFS logs the directories' changes itself.
    return true;
}

void ForgetTreeDirectories() {
    // Names are walked afresh by every operation here; nothing is kept open.
}

}  // namespace platform
