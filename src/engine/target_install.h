// Putting files at their places: the staged installation of a verified result or an embedded file,
// which keeps the file it replaces in the backup directory and never overwrites a backup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/install_place.h"
#include "filesupport/file_handle.h"

// A new file being installed: written, stamped and closed under its partial name beside its
// target, then moved into place. Marked from its creation until that move, so that every end of the
// run before it removes the file.
struct PartialFile {
    InstallPlace Place;
    FileHandle File;
    std::string Name;
    int Mark = -1;
    std::int64_t Size = 0;  // the bytes written to it
};

// Installs the result open in `result`: copied into a partial file beside the target, checked
// against the entry's new checksum while it is copied, given the entry's time stamp, flushed to the
// disk, and only then moved into place, the file it replaces going to the backup directory first.
// The flush and the moves wait for the batch the file joins. Any failure removes the
// partial files and leaves every old file not yet replaced where it was; the run then ends.
// Streams through one fixed 1 MiB buffer.
void InstallResult(const InstallPlace& place, FileHandle& result);

// Installs the source open in `source`, which the check pass found holding the entry's new version
// and which has not been read since, as InstallResult installs a result, checked as it is copied.
// A source that no longer holds the new version leaves nothing behind: false, and the entry is
// then produced as for any other source.
bool InstallSourceIfNew(const InstallPlace& place, FileHandle& source);

// Creates the partial file beside the place's target that the last step of a chain decodes the
// result into, open for reading and writing in `output`; a place that takes no file ends the run
// as a denied replacement. The clean-up removes the file until it is installed.
void CreatePartialResult(const InstallPlace& place, FileHandle& output);
// Installs the result decoded into the partial file, whose handle the installation takes over from
// `result`: checked against the entry's new checksum by the checksum taken as it was written, then
// stamped, flushed and moved into place as InstallResult does.
void InstallDecodedResult(FileHandle& result, std::uint32_t writtenChecksum);

// A check pass whose work directory lies on another file system than the target keeps its results
// beside their targets instead, where the apply pass installs them without a copy: decoded into a
// partial file that stays open, and that nobody but this user can change, until then.
// CreateKeptPartial creates it for the last step of a chain to decode into, open for reading and
// writing in `output`; false, and nothing made, when the target's directory does not exist yet,
// the file cannot be made there, or as many are kept already as the clean-up can hold beside the
// apply pass's own. KeepDecodedPartial takes the decoded file over from `result`.
bool CreateKeptPartial(const InstallPlace& place, FileHandle& output);
PartialFile KeepDecodedPartial(FileHandle& result);
// Installs the kept partial file as InstallDecodedResult installs a decoded one, checked as it was
// decoded by the check pass; false, and the file removed, when the place is not the one it was
// made for. Either way the record is empty afterwards.
bool InstallKeptPartial(const InstallPlace& place, PartialFile& kept);
// Removes the kept partial file, when there is one, and empties the record.
void DiscardKeptPartial(PartialFile& kept);

// Installs a result that the check pass verified and kept in the work directory: moved to the
// partial name beside the target where the two share a file system, otherwise copied there as
// InstallResult copies, then stamped, flushed and moved into place. The kept file is gone after.
void InstallKeptResult(const InstallPlace& place, const std::string& path);

// True when the place already holds exactly the size bytes that follow in the patch; the read
// position is back at their first byte either way.
bool HoldsEmbeddedContents(const InstallPlace& place, std::int32_t size);
// Installs the size bytes that follow in the patch as the place's file, staged like a result.
void InstallEmbeddedFile(const InstallPlace& place, std::int32_t size, std::uint32_t timestamp);

// Installs a file of the new release that the patch does not carry, open in `source`: copied into
// a partial file beside the target, checked against the release's checksum of the whole file while
// it is copied, given the source's last-write time and the release's execute bit, and staged like
// a result. A source that does not hold the checksum ends the run before its file is in place.
void InstallReleaseCopy(const InstallPlace& place, FileHandle& source, std::uint32_t checksum);
// Moves the file at the place, which the new release no longer has, into the backup directory
// with one move: under its backup name, or beside an earlier different backup under the first
// free number; a file whose backup already holds its bytes is removed. Every installation must
// be in place first. A failure ends the run with the file where it was.
void MoveToBackup(const InstallPlace& place);
// The directory's entries changed, so that FinishInstallations flushes it.
void NoteChangedDirectory(const std::string& root, const std::string& directory);

// Installs the batch first when one of its installations changes the name below the root (the
// name itself, in any ASCII case, a directory on its way or a name below it), so that whoever reads
// or replaces the name next sees the tree as if each earlier entry had been installed when it was
// done, wherever a batch ends.
void InstallBatchBeforeUsing(const std::string& root, const std::string& name);

// How many files and bytes a batch holds before it is installed. Only tests change them, to show
// that where a batch ends changes nothing a run does.
struct InstallBatchLimits {
    std::size_t Files = 128;
    std::int64_t Bytes = std::int64_t{64} << 20;
};
extern InstallBatchLimits BatchLimits;
// Forgets the batch that a run which ended early left, for a process that runs more than once
// (the fuzz targets); the clean-up of that run has removed its partial files.
void ForgetInstallations();
// Installs the last batch and flushes the directories that installations changed, so that the
// moves survive a power loss; a failure ends the run as a failed write. Once at the end of an
// apply pass.
void FinishInstallations();
