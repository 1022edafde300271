// File handles bound to one file at a time, and exact block transfers.
#include "filesupport/file_handle.h"

#include "filesupport/paths.h"

namespace {

// Binds a handle to one file at a time: an opener closes what the handle held, opens through the
// platform layer and records the result with BindTo, even when the opening failed. A path that
// names a work file goes by its work name, a tree's file by root and name. After that,
// SetFilePosition and the block transfers keep AtStart in step with the system's position, and
// FileSizeOf answers from ReadOnlySize where it can.
bool BindTo(FileHandle& file, const std::string& path, bool opened, bool readOnly) {
    file.Name = path;
    file.IsOpen = opened;
    file.ReadOnly = readOnly;
    file.ReadOnlySize = -1;
    file.AtStart = opened;
    return opened;
}

constexpr bool ForReading = true;
constexpr bool ForWriting = false;

}  // namespace

bool OpenForReading(const std::string& path, FileHandle& file) {
    CloseFile(file);
    const std::string workName = platform::WorkFileNameOf(path);
    return BindTo(file, path,
                  workName.empty() ? platform::OpenForReading(path, file.Native)
                                   : platform::OpenWorkFileForReading(workName, file.Native),
                  ForReading);
}

bool CreateExclusively(const std::string& path, FileHandle& file) {
    CloseFile(file);
    const std::string workName = platform::WorkFileNameOf(path);
    return BindTo(file, path,
                  workName.empty() ? platform::CreateExclusively(path, file.Native)
                                   : platform::CreateWorkFile(workName, file.Native),
                  ForWriting);
}

bool OpenForReading(const TreeFile& place, FileHandle& file) {
    if (place.Name.empty()) {
        return OpenForReading(place.Root, file);
    }
    CloseFile(file);
    std::int64_t size = -1;
    // BindTo puts ReadOnlySize back to -1, so the size found by the opening can be stored only
    // after it.
    const bool opened = BindTo(
        file, JoinPath(place.Root, place.Name),
        platform::OpenTreeFileForReading(place.Root, place.Name, file.Native, size), ForReading);
    // The opening's own look at the file gives its size: FileSizeOf need not ask again.
    file.ReadOnlySize = opened ? size : -1;
    return opened;
}

bool CreateTreeFile(const std::string& root, const std::string& name, FileHandle& file,
                    platform::NewFileAccess access) {
    CloseFile(file);
    return BindTo(file, JoinPath(root, name),
                  platform::CreateTreeFile(root, name, file.Native, access), ForWriting);
}

void CloseFile(FileHandle& file) {
    // Only IsOpen changes. Name outlives the close, and CleanUp deletes the buffered patch by it.
    if (file.IsOpen) {
        platform::CloseFile(file.Native);
        file.IsOpen = false;
    }
}

bool SetFilePosition(FileHandle& file, std::int64_t position) {
    if (!file.IsOpen || position < 0) {
        return false;
    }
    if (position == 0 && file.AtStart) {
        return true;
    }
    // Cleared before the seek: if that fails, the position is in doubt, and the next move to 0
    // must reach the system.
    file.AtStart = false;
    if (!platform::SeekFile(file.Native, position)) {
        return false;
    }
    file.AtStart = position == 0;
    return true;
}

std::int64_t FileSizeOf(FileHandle& file) {
    if (!file.IsOpen) {
        return -1;
    }
    // A file being written can grow, so its size is asked for each time.
    if (!file.ReadOnly) {
        return platform::SizeOfFile(file.Native);
    }
    // A failed query leaves a negative size here, so the next call asks again.
    if (file.ReadOnlySize < 0) {
        file.ReadOnlySize = platform::SizeOfFile(file.Native);
    }
    return file.ReadOnlySize;
}

// The system's transfers already move the whole count unless the file ends or the system fails.
bool ReadBlock(FileHandle& file, void* destination, std::int64_t n) {
    if (n <= 0) {
        return true;
    }
    // Cleared even if the transfer then fails, since a short one may have moved the position too.
    file.AtStart = false;
    return file.IsOpen && platform::ReadFromFile(file.Native, destination, n) == n;
}

bool WriteBlock(FileHandle& file, const void* source, std::int64_t n) {
    if (n <= 0) {
        return true;
    }
    file.AtStart = false;
    return file.IsOpen && platform::WriteToFile(file.Native, source, n) == n;
}
