// Putting files at their targets: backing up the file an entry replaces, copying a verified result
// into place, and writing embedded files.
#pragma once

#include <string>

// Moves an existing file at path into the backup directory below the target, under the current
// entry's name; an older backup of that name is replaced. Nothing happens when no file is there.
void BackupTarget(const std::string& path);

// Puts a verified result at the target with the entry's time stamp, replacing whatever file is
// there in one step, so that the target is always either the old file or the whole new one. Returns
// only when the target holds the whole result. Streams through one fixed 1 MiB buffer.
void CopyToTarget(const std::string& resultPath, const std::string& targetPath);

// Consumes the data of the embedded entry just read: skips it in check mode, writes the file in
// apply mode.
void ProcessEmbeddedEntry(bool checkOnly);
