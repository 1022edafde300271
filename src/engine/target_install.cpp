// Putting files at their targets: backups, the replacement of a target by a verified result, and
// embedded files.
#include "engine/target_install.h"

#include <cstdint>

#include "console/messages.h"
#include "container/container_format.h"
#include "container/entry_header.h"
#include "container/patch_reading.h"
#include "driver/run_state.h"
#include "filesupport/file_handle.h"
#include "filesupport/file_operations.h"
#include "filesupport/work_files.h"
#include "platform/platform.h"

namespace {

// The new file is written under this name beside its target and moved over it once complete.
constexpr const char* PartialSuffix = ".VNXpart";

constexpr std::int64_t CopyBufferSize = 1 << 20;
std::uint8_t CopyBuffer[CopyBufferSize];

// Ends the run after a failed copy, leaving the target as it was: the partial file is removed.
[[noreturn]] void AbandonCopy(FileHandle& result, FileHandle& partial, MessageId id) {
    CloseFile(partial);
    TryDeleteFile(partial.Name);
    CloseFile(result);
    FatalMessage(id);
}

// Where the current entry's target is kept when it is replaced.
std::string BackupPathOf() {
    return JoinPath(JoinPath(Run.TargetPath, Run.BackupDirName), Run.CurrentName);
}

}  // namespace

void BackupTarget(const std::string& path) {
    if (!FileIsPresent(path)) {
        return;
    }
    const std::string backupPath = BackupPathOf();
    CreateParentDirectories(backupPath);
    TryDeleteFile(backupPath);
    // The older backup of this name is gone; the file to back up is still at path.
    if (!platform::MoveFileNoReplace(path, backupPath)) {
        FatalMessage(31);
    }
    // The file is now in the backup directory and nothing is left at path.
}

void CopyToTarget(const std::string& resultPath, const std::string& targetPath) {
    FileHandle result;
    if (!OpenForReading(result, resultPath)) {
        FatalMessage(9);
    }
    const std::int64_t size = FileSizeOf(result);
    if (size < 0) {
        CloseFile(result);
        FatalMessage(9);
    }
    CreateParentDirectories(targetPath);
    FileHandle partial;
    if (!CreateNewFile(partial, targetPath + PartialSuffix)) {
        CloseFile(result);
        FatalMessage(10);
    }
    // The target is untouched; the new file grows beside it under the partial name.
    std::int64_t left = size;
    while (left > 0) {
        const std::int64_t piece = left < CopyBufferSize ? left : CopyBufferSize;
        if (!ReadBlock(result, CopyBuffer, piece) || !WriteBlock(partial, CopyBuffer, piece)) {
            AbandonCopy(result, partial, 1);
        }
        left -= piece;
    }
    // The new file keeps the permissions of the one it replaces (an executable stays executable):
    // the old target itself, or its copy in the backup directory.
    if (!platform::CopyPermissions(targetPath, partial.native) && Run.DirectoryPatch) {
        platform::CopyPermissions(BackupPathOf(), partial.native);
    }
    SetLastWriteTime(partial, CurrentEntry.Header.NewTimestamp);
    CloseFile(partial);
    CloseFile(result);
    // The whole new file, with its time stamp, is under the partial name; the target is still the
    // old file, or absent.
    if (!platform::MoveFileReplacing(partial.Name, targetPath)) {
        TryDeleteFile(partial.Name);
        FatalMessage(10);
    }
    // The new file is at the target; the old one is gone, or in the backup directory.
}

void ProcessEmbeddedEntry(bool checkOnly) {
    const std::int32_t size = ReadPatchLength();
    std::uint8_t stamp[4];
    ReadPatch(stamp, sizeof stamp);
    if (checkOnly) {
        SetPatchReadPosition(PatchReadPosition() + size);
        return;
    }
    const std::string& target = CurrentEntry.EmbeddedTarget;
    BackupTarget(target);
    // An old file of this name is now in the backup directory; the target name is free.
    CreateParentDirectories(target);
    if (!ExtractToFile(size, OutputFile, target)) {
        CloseFile(OutputFile);
        FatalMessage(8);
    }
    SetLastWriteTime(OutputFile, LoadU32(stamp));
    CloseFile(OutputFile);
}
