// The temporary directory and the naming and creation of temporary files.
#pragma once

#include <string>

#include "filesupport/file_handle.h"

// Makes the run's private work directory inside the system's temporary directory, removed by the
// clean-up; false when none can be made (the run then ends with "buffering patchdata in temp
// files failed").
bool InitTempDir();
// TempDir + "VNX" + n + ".tmp" with the lowest n that no file of the run holds.
std::string TempFileName();
// Creates the next free temporary file; false when none can be created (the run then ends as for
// InitTempDir).
bool CreateTempFile(FileHandle& file);
// The temporary file at the path is gone (deleted, or moved out to its target): its number is
// free again. Any other path is no temporary file's.
void ReturnTempFileName(const std::string& path);
