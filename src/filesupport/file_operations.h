// Existence tests, deletion and time stamps.
#pragma once

#include <cstdint>
#include <string>

#include "filesupport/file_handle.h"

// 32-bit MS-DOS date and time: date in the high 16 bits, time in the low 16 bits, local time.
using DosTimestamp = std::uint32_t;

// True for an existing entry that is not a directory.
bool FileIsPresent(const std::string& path);
// Removes the file, quietly; a file of the run's work directory through the directory the run
// holds.
void TryDeleteFile(const std::string& path);
// Gives the open file the time stamp as its last-write time; an invalid time stamp sets nothing.
// False only when the system refused the time.
bool SetLastWriteTime(FileHandle& file, DosTimestamp t);
