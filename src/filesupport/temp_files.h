// The temporary directory and the naming and creation of temporary files.
#pragma once

#include <string>

#include "filesupport/file_handle.h"

// A private work directory inside the system's temporary directory, removed by the clean-up; a run
// that cannot make one ends with message 7.
void InitTempDir();
// TempDir + "VNX" + n + ".tmp" with the lowest n that no file of the run holds.
std::string TempFileName();
// Creates the next free temporary file; a run that cannot create one ends with message 7.
void CreateTempFile(FileHandle& file);
// The temporary file at the path is gone (deleted, or moved out to its target): its number is
// free again. Any other path is no temporary file's.
void ReturnTempFileName(const std::string& path);
