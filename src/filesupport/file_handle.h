// A handle bound to one file at a time, and the block transfers that treat a short transfer as a
// failure.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

struct FileHandle {
    platform::NativeFile native;
    bool IsOpen = false;
    std::string Name;
};

// An existing file, read access only, shared with other programs for reading and writing. Reopening
// a handle that is open closes it first.
bool OpenForReading(FileHandle& file, const std::string& path);
// Created, or truncated when it exists, with read and write access.
bool CreateForWriting(FileHandle& file, const std::string& path);
// A new temporary file that did not exist before.
bool CreateExclusively(FileHandle& file, const std::string& path);
// A new file beside an installed one, with the usual permissions of new files.
bool CreateNewFile(FileHandle& file, const std::string& path);
void CloseFile(FileHandle& file);
bool SetFilePosition(FileHandle& file, std::int64_t position);
std::int64_t FileSizeOf(FileHandle& file);

// Exactly n bytes or false; n of 0 or less moves nothing and succeeds.
bool ReadBlock(FileHandle& file, void* destination, std::int64_t n);
bool WriteBlock(FileHandle& file, const void* source, std::int64_t n);
