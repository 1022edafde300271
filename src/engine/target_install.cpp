// Putting files at their targets. Every new file is written completely under a partial name beside
// its target, checked, stamped and flushed; only then does the file it replaces move into the
// backup directory and the partial file take its name. A backup, once made, holds the user's
// original and is never removed or overwritten by a later run.
#include "engine/target_install.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "console/progress.h"
#include "container/entry_header.h"
#include "container/patch_reading.h"
#include "engine/release_names.h"
#include "filesupport/checksum.h"
#include "filesupport/file_operations.h"
#include "filesupport/paths.h"
#include "filesupport/temp_files.h"
#include "platform/platform.h"
#include "platform/tree_names.h"
#include "state/run_state.h"

namespace {

constexpr std::int64_t CopyBufferSize = 1 << 20;
std::uint8_t CopyBuffer[CopyBufferSize];
std::uint8_t CompareBuffer[CopyBufferSize];

// Partial files are named after the run's private work directory and numbered: short whatever the
// target's name, unique to the run, and never one that a killed run left behind.
constexpr char PartialPrefix[] = ".mendrix-";
constexpr char PartialSuffix[] = ".part";
std::int32_t PartialFilesMade = 0;

std::string PartialNameOf(const InstallPlace& place) {
    std::string work = Run.TempDir;
    while (!work.empty() && work.back() == platform::PathSeparator) {
        work.pop_back();
    }
    std::string leaf(1, '.');
    leaf.append(LastComponentOf(work))
        .append(".")
        .append(DecimalText(PartialFilesMade++))
        .append(PartialSuffix);
    return platform::JoinTreeNames(DirectoryOfName(place.Name), leaf);
}

bool IsDigits(const std::string& text, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return to > from;
}

// ".mendrix-" pid "." six characters "." number ".part": the name of a partial file of some run.
bool IsPartialFileName(const std::string& name) {
    const std::size_t prefix = sizeof PartialPrefix - 1;
    const std::size_t suffix = sizeof PartialSuffix - 1;
    if (name.size() < prefix + suffix + 10 || name.compare(0, prefix, PartialPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, PartialSuffix) != 0) {
        return false;
    }
    const std::size_t firstDot = name.find('.', prefix);
    const std::size_t secondDot = firstDot + 7;
    return firstDot != std::string::npos && secondDot < name.size() - suffix &&
           name[secondDot] == '.' && IsDigits(name, prefix, firstDot) &&
           IsDigits(name, secondDot + 1, name.size() - suffix);
}

// Directories of a tree: its root and a directory name below it.
using TreeDirectories = std::vector<std::pair<std::string, std::string>>;

// Adds the directory to the list; false when it is there already.
bool RememberOnce(TreeDirectories& list, const std::string& root, const std::string& directory) {
    const std::pair<std::string, std::string> entry(root, directory);
    if (std::find(list.begin(), list.end(), entry) != list.end()) {
        return false;
    }
    list.push_back(entry);
    return true;
}

// Directories whose entries an installation changed, flushed once at the end of the pass.
TreeDirectories ChangedDirectories;
// Directories already rid of the partial files that killed runs left there.
TreeDirectories SweptDirectories;

// Removes what killed runs left in a directory where this run installs. The run holds the lock of
// its tree, which no other run can hold while it changes this tree, a tree inside it or a tree
// around it, and every tree that holds this directory is one of those: a partial file here that
// is not this run's was made by a run that no longer holds its lock, so it is stale.
void RemoveStalePartials(const std::string& root, const std::string& directory) {
    if (!RememberOnce(SweptDirectories, root, directory)) {
        return;
    }
    for (const std::string& name : platform::TreeDirectoryNames(root, directory)) {
        if (IsPartialFileName(name)) {
            platform::RemoveTreeFile(root, platform::JoinTreeNames(directory, name));
        }
    }
}

// Installations whose partial files are complete but not yet flushed. They are flushed as one
// batch, so that a tree of many small files waits for the disk a few times, not once per file; a
// file larger than the batch forms a batch of its own.
std::vector<PartialFile> Batch;
std::int64_t BatchedBytes = 0;

// The names the batch's installations will change, and the directories on their way: the root
// joined with the name, compared as the file system compares names and in one ASCII case, as the
// case lookup finds them.
std::unordered_set<std::string> BatchNames;
std::unordered_set<std::string> BatchDirectories;

std::string BatchKey(const std::string& root, const std::string& name) {
    return platform::AsciiLowerCase(
        platform::ComparableTreeName(platform::JoinTreeNames(root, name)));
}

void AddToBatchNames(const std::string& root, const std::string& name) {
    const std::string key = BatchKey(root, name);
    BatchNames.insert(key);
    for (std::string directory = DirectoryOfName(key); !directory.empty();
         directory = DirectoryOfName(directory)) {
        BatchDirectories.insert(directory);
    }
}

// The target of the installation and, when it keeps one, its backup.
void AddToBatchNames(const InstallPlace& place) {
    AddToBatchNames(place.Root, place.Name);
    if (place.KeepsBackup) {
        AddToBatchNames(place.Root, BackupNameOf(place));
    }
}

// Appends the piece to the partial file; with every megabyte the disk starts writing what came
// before, and a flush of it, so that the flush of a large file overlaps its copy instead of
// following it, as it overlaps a decoding. (Every 8 MiB, a result kept on another file system
// than its target's took 41.1 ms in place of 38.4 to be copied and installed.)
constexpr std::int64_t WriteBackPiece = std::int64_t{1} << 20;

bool WritePartial(PartialFile& partial, const std::uint8_t* piece, std::int64_t length,
                  std::int64_t offset) {
    if (!WriteBlock(partial.File, piece, length)) {
        return false;
    }
    partial.Size += length;
    const std::int64_t end = offset + length;
    if (end / WriteBackPiece != offset / WriteBackPiece) {
        const std::int64_t start = (offset / WriteBackPiece) * WriteBackPiece;
        platform::StartWriteBack(partial.File.Native, start, end - start);
        platform::StartFlush(partial.File.Native, end);
    }
    return true;
}

// Ends the run after a failed installation: the clean-up removes every partial file, and every
// target not yet replaced is as it was.
[[noreturn]] void AbandonPartial(PartialFile& partial, MessageId id) {
    CloseFile(partial.File);
    FatalMessage(id);
}

// Names the partial file beside the place's target and makes the directory it goes in.
void PreparePartial(const InstallPlace& place, PartialFile& partial, MessageId failure) {
    partial.Place = place;
    partial.Name = PartialNameOf(place);
    const std::string directory = DirectoryOfName(place.Name);
    bool madeNow = false;
    if (!platform::MakeTreeDirectories(place.Root, directory, madeNow)) {
        FatalMessage(failure);
    }
    // A directory this run has just made holds nothing that a killed run left there.
    if (madeNow) {
        RememberOnce(SweptDirectories, place.Root, directory);
    } else {
        RemoveStalePartials(place.Root, directory);
    }
}

// Creates the named partial file and marks it; false when it cannot be created. A partial file is
// its owner's alone until it is complete: nobody else can change the bytes that are to be
// installed. Its permissions come when it is complete.
bool MakePartialFile(PartialFile& partial) {
    // Held back until the new file is marked, so that a stop never leaves it behind.
    platform::HoldStoppingSignals();
    const bool made = CreateTreeFile(partial.Place.Root, partial.Name, partial.File,
                                     platform::NewFileAccess::OwnerOnly);
    if (made) {
        partial.Mark = platform::MarkPartialFile(partial.Place.Root, partial.Name);
    }
    platform::ReleaseStoppingSignals();
    return made;
}

void CreatePartial(const InstallPlace& place, PartialFile& partial, MessageId failure) {
    PreparePartial(place, partial, failure);
    if (!MakePartialFile(partial)) {
        FatalMessage(failure);
    }
}

bool OpenPlaceFile(FileHandle& file, const InstallPlace& place, const std::string& name) {
    return OpenForReading(TreeFile(place.Root, name), file);
}

// True when the two files of the tree hold the same bytes.
bool SameContents(const InstallPlace& place, const std::string& a, const std::string& b) {
    FileHandle first;
    FileHandle second;
    bool same = OpenPlaceFile(first, place, a) && OpenPlaceFile(second, place, b) &&
                FileSizeOf(first) == FileSizeOf(second);
    for (std::int64_t left = same ? FileSizeOf(first) : 0; same && left > 0;) {
        const std::int64_t piece = std::min(left, CopyBufferSize);
        same = ReadBlock(first, CopyBuffer, piece) && ReadBlock(second, CompareBuffer, piece) &&
               std::memcmp(CopyBuffer, CompareBuffer, static_cast<std::size_t>(piece)) == 0;
        left -= piece;
    }
    CloseFile(first);
    CloseFile(second);
    return same;
}

// Where the file a new one replaces is kept: a second name in the backup directory, so that the
// old file is never without a name, or, where the file system has no second names, the file moved
// there.
struct KeptFile {
    std::string Name;  // empty: nothing kept, the file at the place is simply replaced
    bool Linked = false;
};

bool KeepUnder(const InstallPlace& place, const std::string& backupName, KeptFile& kept) {
    kept.Name = backupName;
    kept.Linked = platform::LinkTreeFile(place.Root, place.Name, backupName);
    return kept.Linked || platform::MoveTreeFile(place.Root, place.Name, backupName,
                                                 platform::MoveMode::RefuseIfTaken);
}

// The backup's name and the first free number, for a file kept beside an earlier backup of it;
// empty when every number is taken.
std::string FreeNameBesideBackup(const InstallPlace& place) {
    for (std::int32_t n = 1; n < 1000; ++n) {
        const std::string name = BackupNameOf(place) + "." + DecimalText(n);
        if (platform::KindOfTreeName(place.Root, name) == platform::PathKind::Missing) {
            return name;
        }
    }
    return std::string();
}

// Keeps the file at the place beside an earlier backup of it.
bool KeepBesideBackup(const InstallPlace& place, KeptFile& kept) {
    const std::string name = FreeNameBesideBackup(place);
    return !name.empty() && KeepUnder(place, name, kept);
}

// Keeps what stands at the place in the backup directory before the partial file takes its name.
// Nothing is kept by a single-file patch, nor for a file identical to its earlier backup.
KeptFile KeepReplacedFile(PartialFile& partial) {
    const InstallPlace& place = partial.Place;
    KeptFile kept;
    const platform::PathKind kind = platform::KindOfTreeName(place.Root, place.Name);
    if (kind == platform::PathKind::Directory) {
        AbandonPartial(partial, MessageId::ReplaceDenied);
    }
    if (!place.KeepsBackup || kind == platform::PathKind::Missing) {
        return kept;
    }
    const std::string backupName = BackupNameOf(place);
    if (!platform::MakeTreeDirectories(place.Root, DirectoryOfName(backupName))) {
        AbandonPartial(partial, MessageId::BackupDenied);
    }
    if (platform::KindOfTreeName(place.Root, backupName) == platform::PathKind::Missing) {
        if (!KeepUnder(place, backupName, kept)) {
            AbandonPartial(partial, MessageId::BackupDenied);
        }
    } else if (SameContents(place, place.Name, backupName)) {
        return kept;
    } else if (!KeepBesideBackup(place, kept)) {
        // The backup holds the user's original and stays; so does this other file.
        AbandonPartial(partial, MessageId::BackupDenied);
    }
    RememberOnce(ChangedDirectories, place.Root, DirectoryOfName(kept.Name));
    return kept;
}

// The partial file has taken its place: nothing is left to remove at an end of the run.
void FinishPartialInPlace(const PartialFile& partial) {
    platform::ClearPartialFile(partial.Mark);
    platform::ReleaseStoppingSignals();
    RememberOnce(ChangedDirectories, partial.Place.Root, DirectoryOfName(partial.Place.Name));
}

// The last step of an installation: the old file gets its name in the backup directory, the new
// one takes the place.
void PutPartialInPlace(PartialFile& partial) {
    const InstallPlace& place = partial.Place;
    // The new file is complete and flushed under the partial name; the old file is at the place.
    platform::HoldStoppingSignals();
    // A place that was missing when it was settled mostly still is: a move that refuses a taken
    // name puts the file there at once, and only a name taken meanwhile is looked at as below.
    if (place.Missing && platform::MoveTreeFile(place.Root, partial.Name, place.Name,
                                                platform::MoveMode::RefuseIfTaken)) {
        // The new file is at the place, where there was nothing to keep.
        FinishPartialInPlace(partial);
        return;
    }
    const KeptFile kept = KeepReplacedFile(partial);
    // The old file is at the place and in the backup directory (linked), only in the backup
    // directory (moved), or only at the place, to be replaced.
    if (!platform::MoveTreeFile(place.Root, partial.Name, place.Name,
                                platform::MoveMode::Replace)) {
        if (kept.Linked) {
            platform::RemoveTreeFile(place.Root, kept.Name);
        } else if (!kept.Name.empty()) {
            platform::MoveTreeFile(place.Root, kept.Name, place.Name,
                                   platform::MoveMode::RefuseIfTaken);
        }
        AbandonPartial(partial, MessageId::ReplaceDenied);
    }
    // The new file is at the place; the old one is in the backup directory, or was replaced.
    FinishPartialInPlace(partial);
}

// Flushes the batch of complete partial files, all of them together, and closes them; a failed
// flush ends the run with message 1 before any of them is in place.
void FlushBatch() {
    std::vector<platform::NativeFile> files;
    for (PartialFile& partial : Batch) {
        files.push_back(partial.File.Native);
        partial.File.IsOpen = false;
    }
    std::vector<bool> flushed;
    platform::FlushAndCloseFiles(files, flushed);
    if (std::find(flushed.begin(), flushed.end(), false) != flushed.end()) {
        // The partial files are closed; the clean-up removes them.
        FatalMessage(MessageId::PatchedFileWriteFailed);
    }
}

// Flushes the batch of complete partial files and moves each into place.
void InstallBatch() {
    if (Batch.empty()) {
        return;
    }
    FlushBatch();
    for (PartialFile& partial : Batch) {
        PutPartialInPlace(partial);
    }
    Batch.clear();
    BatchedBytes = 0;
    BatchNames.clear();
    BatchDirectories.clear();
}

// The partial file gets the permissions of the file it replaces (an executable stays executable),
// or of that file's backup; the new release's manifest, when the patch has one, says whether it is
// executable. A target that was missing when the place was settled is not looked for again.
void GivePartialPermissions(PartialFile& partial) {
    const InstallPlace& place = partial.Place;
    const bool copied =
        (!place.Missing &&
         platform::CopyTreePermissions(place.Root, place.Name, partial.File.Native)) ||
        (place.KeepsBackup &&
         platform::CopyTreePermissions(place.Root, BackupNameOf(place), partial.File.Native));
    if (!copied && !platform::GiveNewFilePermissions(partial.File.Native)) {
        AbandonPartial(partial, MessageId::PatchedFileWriteFailed);
    }
    // A new file's permissions have no execute bits: as they stand, they are right for a file of
    // the release that is not executable.
    const ManifestFile* released = ReleaseFileOfCurrentName();
    if (released != nullptr && (copied || released->Executable) &&
        !platform::SetExecutable(partial.File.Native, released->Executable)) {
        AbandonPartial(partial, MessageId::PatchedFileWriteFailed);
    }
}

// A file this large starts its flush as it joins the batch; the flush of a smaller one costs the
// disk about as much as the batch's flush it would spare.
constexpr std::int64_t FlushedAsQueued = std::int64_t{1} << 20;

// The complete, stamped partial file waits in the batch for its flush. The disk starts writing it
// at once, and a large one its flush, so that by the time the batch is flushed its data is written
// or on the way, and the flushes overlap the decoding of the files after it instead of following
// it.
void QueuePartial(PartialFile& partial) {
    const InstallPlace& place = partial.Place;
    platform::StartWriteBack(partial.File.Native, 0, 0);
    if (partial.Size >= FlushedAsQueued) {
        platform::StartFlush(partial.File.Native, partial.Size);
    }
    BatchedBytes += partial.Size;
    AddToBatchNames(place);
    Batch.push_back(std::move(partial));
    if (Batch.size() >= BatchLimits.Files || BatchedBytes >= BatchLimits.Bytes) {
        InstallBatch();
    }
}

void CompletePartial(PartialFile& partial, std::uint32_t timestamp) {
    GivePartialPermissions(partial);
    // A time stamp the system refuses would make the installed file differ from the new release.
    if (!SetLastWriteTime(partial.File, timestamp)) {
        AbandonPartial(partial, MessageId::PatchedFileWriteFailed);
    }
    QueuePartial(partial);
}

}  // namespace

InstallBatchLimits BatchLimits;

void InstallBatchBeforeUsing(const std::string& root, const std::string& name) {
    if (Batch.empty()) {
        return;
    }
    const std::string key = BatchKey(root, name);
    bool changed = BatchNames.count(key) != 0 || BatchDirectories.count(key) != 0;
    for (std::string directory = DirectoryOfName(key); !changed && !directory.empty();
         directory = DirectoryOfName(directory)) {
        changed = BatchNames.count(directory) != 0;
    }
    if (changed) {
        InstallBatch();
    }
}

namespace {

// Copies the open file into the partial file from its start and returns the checksum of what was
// copied, the window left out; a failed read ends the run with readFailure.
std::uint32_t CopyIntoPartial(PartialFile& partial, FileHandle& from, const ExclusionWindow& window,
                              MessageId readFailure) {
    const std::int64_t size = FileSizeOf(from);
    if (size < 0 || !SetFilePosition(from, 0)) {
        AbandonPartial(partial, readFailure);
    }
    std::uint32_t crc = CrcStart;
    for (std::int64_t done = 0; done < size;) {
        ReportFileProgress(done, size);
        const std::int64_t piece = std::min(size - done, CopyBufferSize);
        if (!ReadBlock(from, CopyBuffer, piece)) {
            AbandonPartial(partial, readFailure);
        }
        if (!WritePartial(partial, CopyBuffer, piece, done)) {
            AbandonPartial(partial, MessageId::PatchedFileWriteFailed);
        }
        crc = CrcUpdateOutsideWindow(CopyBuffer, done, piece, window.windowOffset,
                                     window.windowLength, crc);
        done += piece;
    }
    return crc;
}

// Copies the result into the partial file, checked against the entry's new checksum as it is
// copied; false when what reached the partial file is not the new version.
bool CopyCheckedResult(PartialFile& partial, FileHandle& result) {
    return CopyIntoPartial(partial, result, CurrentEntry.NewWindow,
                           MessageId::PatchedFileWriteFailed) == CurrentEntry.Header.NewChecksum;
}

// Removes the partial file that is not to be installed; should the removal fail, the clean-up
// removes it at the end of the run.
void DiscardPartial(PartialFile& partial) {
    CloseFile(partial.File);
    platform::HoldStoppingSignals();
    if (platform::RemoveTreeFile(partial.Place.Root, partial.Name)) {
        platform::ClearPartialFile(partial.Mark);
    }
    platform::ReleaseStoppingSignals();
}

}  // namespace

void InstallResult(const InstallPlace& place, FileHandle& result) {
    PartialFile partial;
    CreatePartial(place, partial, MessageId::ReplaceDenied);
    // What reached the partial file is what was verified: nothing changed the result meanwhile.
    if (!CopyCheckedResult(partial, result)) {
        AbandonPartial(partial, MessageId::ChecksumMismatch);
    }
    CompletePartial(partial, CurrentEntry.Header.NewTimestamp);
}

bool InstallSourceIfNew(const InstallPlace& place, FileHandle& source) {
    PartialFile partial;
    CreatePartial(place, partial, MessageId::ReplaceDenied);
    if (!CopyCheckedResult(partial, source)) {
        DiscardPartial(partial);
        return false;
    }
    CompletePartial(partial, CurrentEntry.Header.NewTimestamp);
    return true;
}

namespace {

// The partial file that a result is being decoded into, from its creation to its installation.
PartialFile DecodedPartial;

}  // namespace

namespace {

// The decoder owns the partial file's handle until it hands the result over.
void HandDecodedPartialTo(FileHandle& output) {
    output = DecodedPartial.File;
    DecodedPartial.File.IsOpen = false;
}

}  // namespace

void CreatePartialResult(const InstallPlace& place, FileHandle& output) {
    // The handle of the last one went to the batch with it.
    DecodedPartial = PartialFile{};
    CreatePartial(place, DecodedPartial, MessageId::ReplaceDenied);
    HandDecodedPartialTo(output);
}

void InstallDecodedResult(FileHandle& result, std::uint32_t writtenChecksum) {
    DecodedPartial.File = result;
    result.IsOpen = false;
    // The decoder wrote the file: matching the new checksum, it has the new version's size.
    DecodedPartial.Size = CurrentEntry.Header.NewSize;
    if (writtenChecksum != CurrentEntry.Header.NewChecksum) {
        AbandonPartial(DecodedPartial, MessageId::ChecksumMismatch);
    }
    CompletePartial(DecodedPartial, CurrentEntry.Header.NewTimestamp);
}

namespace {

// Partial files kept by a check pass at most, so that the marks of the apply pass's batch and
// theirs together stay within the marks the clean-up holds.
constexpr int KeptPartialsMost = 64;
int KeptPartials = 0;

}  // namespace

bool CreateKeptPartial(const InstallPlace& place, FileHandle& output) {
    const std::string directory = DirectoryOfName(place.Name);
    if (KeptPartials == KeptPartialsMost ||
        (!directory.empty() &&
         platform::KindOfTreeName(place.Root, directory) != platform::PathKind::Directory)) {
        return false;
    }
    DecodedPartial = PartialFile{};
    DecodedPartial.Place = place;
    DecodedPartial.Name = PartialNameOf(place);
    RemoveStalePartials(place.Root, directory);
    if (!MakePartialFile(DecodedPartial)) {
        return false;
    }
    // A kept file that the clean-up could not reach would outlive a failed check.
    if (DecodedPartial.Mark < 0) {
        DiscardPartial(DecodedPartial);
        return false;
    }
    ++KeptPartials;
    HandDecodedPartialTo(output);
    return true;
}

PartialFile KeepDecodedPartial(FileHandle& result) {
    PartialFile kept = DecodedPartial;
    kept.File = result;
    result.IsOpen = false;
    kept.Size = CurrentEntry.Header.NewSize;
    DecodedPartial = PartialFile{};
    return kept;
}

bool InstallKeptPartial(const InstallPlace& place, PartialFile& kept) {
    if (kept.Place.Root != place.Root || kept.Place.Name != place.Name) {
        DiscardKeptPartial(kept);
        return false;
    }
    --KeptPartials;
    PartialFile partial = kept;
    partial.Place = place;
    kept = PartialFile{};
    CompletePartial(partial, CurrentEntry.Header.NewTimestamp);
    return true;
}

void DiscardKeptPartial(PartialFile& kept) {
    if (kept.File.IsOpen) {
        --KeptPartials;
        DiscardPartial(kept);
    }
    kept = PartialFile{};
}

void InstallKeptResult(const InstallPlace& place, const std::string& path) {
    PartialFile partial;
    PreparePartial(place, partial, MessageId::ReplaceDenied);
    // Held back until the moved file is marked, so that a stop never leaves it behind.
    platform::HoldStoppingSignals();
    const std::string workName = platform::WorkFileNameOf(path);
    const bool moved =
        !workName.empty() &&
        platform::AdoptIntoTree(workName, place.Root, partial.Name, partial.File.Native);
    if (moved) {
        ReturnTempFileName(path);
        partial.File.IsOpen = true;
        partial.File.Name = JoinPath(place.Root, partial.Name);
        partial.Mark = platform::MarkPartialFile(place.Root, partial.Name);
        partial.Size = CurrentEntry.Header.NewSize;
    }
    platform::ReleaseStoppingSignals();
    if (moved) {
        // The check verified these bytes as they were written, in the directory only this run
        // can enter, and this is the very file it verified: it left that directory through the
        // descriptor the run holds, and is installed through the handle opened there.
        CompletePartial(partial, CurrentEntry.Header.NewTimestamp);
        return;
    }
    FileHandle kept;
    if (!OpenForReading(path, kept)) {
        FatalMessage(MessageId::TempFileOpenFailed);
    }
    InstallResult(place, kept);
    CloseFile(kept);
    TryDeleteFile(path);
}

bool HoldsEmbeddedContents(const InstallPlace& place, std::int32_t size) {
    FileHandle file;
    if (!place.Reachable || !OpenPlaceFile(file, place, place.Name)) {
        return false;
    }
    const std::int64_t start = PatchReadPosition();
    bool same = FileSizeOf(file) == size;
    for (std::int32_t left = same ? size : 0; same && left > 0;) {
        const auto piece = static_cast<std::int32_t>(std::min<std::int64_t>(left, CopyBufferSize));
        ReadPatch(CopyBuffer, piece);
        same = ReadBlock(file, CompareBuffer, piece) &&
               std::memcmp(CopyBuffer, CompareBuffer, static_cast<std::size_t>(piece)) == 0;
        left -= piece;
    }
    CloseFile(file);
    SetPatchReadPosition(start);
    return same;
}

void InstallEmbeddedFile(const InstallPlace& place, std::int32_t size, std::uint32_t timestamp) {
    PartialFile partial;
    CreatePartial(place, partial, MessageId::FileWriteFailed);
    for (std::int32_t done = 0; done < size;) {
        const auto piece =
            static_cast<std::int32_t>(std::min<std::int64_t>(size - done, CopyBufferSize));
        ReadPatch(CopyBuffer, piece);
        if (!WritePartial(partial, CopyBuffer, piece, done)) {
            AbandonPartial(partial, MessageId::FileWriteFailed);
        }
        done += piece;
    }
    CompletePartial(partial, timestamp);
}

void ForgetInstallations() {
    Batch.clear();
    BatchedBytes = 0;
    BatchNames.clear();
    BatchDirectories.clear();
    ChangedDirectories.clear();
    SweptDirectories.clear();
    KeptPartials = 0;
}

void FinishInstallations() {
    InstallBatch();
    TreeDirectories directories;
    directories.swap(ChangedDirectories);
    if (!platform::SyncTreeDirectories(directories)) {
        FatalMessage(MessageId::PatchedFileWriteFailed);
    }
}

void InstallReleaseCopy(const InstallPlace& place, FileHandle& source, std::uint32_t checksum) {
    PartialFile partial;
    CreatePartial(place, partial, MessageId::ReplaceDenied);
    const std::uint32_t crc =
        CopyIntoPartial(partial, source, ExclusionWindow{}, MessageId::SourceReadFailed);
    // A source that changed since the check is not the release's file, and is never installed.
    if (crc != checksum) {
        AbandonPartial(partial, MessageId::ChecksumMismatch);
    }
    GivePartialPermissions(partial);
    if (!platform::CopyModificationTime(source.Native, partial.File.Native)) {
        AbandonPartial(partial, MessageId::PatchedFileWriteFailed);
    }
    QueuePartial(partial);
}

void MoveToBackup(const InstallPlace& place) {
    const std::string backupName = BackupNameOf(place);
    if (!platform::MakeTreeDirectories(place.Root, DirectoryOfName(backupName))) {
        FatalMessage(MessageId::BackupDenied);
    }
    // One move: the file is at its place or in the backup directory, never at both or neither.
    std::string keptName = backupName;
    if (platform::KindOfTreeName(place.Root, backupName) != platform::PathKind::Missing) {
        if (SameContents(place, place.Name, backupName)) {
            // The backup already holds these very bytes.
            if (!platform::RemoveTreeFile(place.Root, place.Name)) {
                FatalMessage(MessageId::BackupDenied);
            }
            RememberOnce(ChangedDirectories, place.Root, DirectoryOfName(place.Name));
            return;
        }
        keptName = FreeNameBesideBackup(place);
    }
    if (keptName.empty() || !platform::MoveTreeFile(place.Root, place.Name, keptName,
                                                    platform::MoveMode::RefuseIfTaken)) {
        FatalMessage(MessageId::BackupDenied);
    }
    RememberOnce(ChangedDirectories, place.Root, DirectoryOfName(place.Name));
    RememberOnce(ChangedDirectories, place.Root, DirectoryOfName(keptName));
}

void NoteChangedDirectory(const std::string& root, const std::string& directory) {
    RememberOnce(ChangedDirectories, root, directory);
}
