// A handle bound to one file at a time, and the block transfers that treat a short transfer as a
// failure.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/platform.h"

// A file that a run reads from a tree: a name below the tree's root, reached without following a
// link; or, with an empty name, the file that root itself names, taken as the user gave it (the
// file of a single-file patch, a work file). A path converts to the second kind.
struct TreeFile {
    TreeFile(std::string path = std::string(), std::string below = std::string())
        : Root(std::move(path)), Name(std::move(below)) {}
    std::string Root;
    std::string Name;
};

struct FileHandle {
    platform::NativeFile Native;
    bool IsOpen = false;
    std::string Name;
    // Of a file opened for reading only, the size that FileSizeOf found first; -1 until then and
    // for every file this run writes.
    std::int64_t ReadOnlySize = -1;
    bool ReadOnly = false;
    // Nothing has moved the file's position since the opening or a move to 0: a move to the start
    // needs no system call. A transfer past the handle's own must clear it.
    bool AtStart = false;
};

// An existing file, read access only, shared with other programs for reading and writing. Reopening
// a handle that is open closes it first. A file of the run's work directory is reached through the
// directory the run holds, never through its path (see platform::WorkFileNameOf).
bool OpenForReading(const std::string& path, FileHandle& file);
// A new file that did not exist before, a work file as OpenForReading reaches it.
bool CreateExclusively(const std::string& path, FileHandle& file);
// Opens a tree's file for reading, as OpenForReading does.
bool OpenForReading(const TreeFile& place, FileHandle& file);
// A new file in an existing directory of a tree, with the usual permissions of new files or for
// its owner alone.
bool CreateTreeFile(const std::string& root, const std::string& name, FileHandle& file,
                    platform::NewFileAccess access = platform::NewFileAccess::Usual);
void CloseFile(FileHandle& file);
bool SetFilePosition(FileHandle& file, std::int64_t position);
// The size in bytes, -1 when it cannot be had. A file opened for reading is asked once per
// opening: its tests, checksum and copy all judge it by that one size, which a short read then
// meets should another program shorten the file meanwhile.
std::int64_t FileSizeOf(FileHandle& file);

// Exactly n bytes or false; n of 0 or less moves nothing and succeeds.
bool ReadBlock(FileHandle& file, void* destination, std::int64_t n);
bool WriteBlock(FileHandle& file, const void* source, std::int64_t n);
