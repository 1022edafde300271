// Making a patch from the files on disk: the walk of the new tree, the choice of old versions,
// embedded and renamed files, unchanged files left out, and the warnings for what the format
// cannot carry.
#include "maker/tree_patch.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>

#include "console/messages.h"
#include "filesupport/checksum.h"
#include "platform/platform.h"
#include "platform/tree_names.h"

namespace fs = std::filesystem;

void FailMaking(const std::string& problem) {
    FatalText("mendrix-make: " + problem);
}

std::string ContainerName(const std::string& name) {
    std::string result = name;
    std::replace(result.begin(), result.end(), '/', '\\');
    return result;
}

std::string CommandLineName(const std::string& name) {
    std::string result = name;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

namespace {

// Sizes are signed 32-bit numbers in a patch.
constexpr std::int64_t LargestFileSize = 0x7FFFFFFF;
constexpr std::int64_t ReadPiece = 1 << 20;

}  // namespace

std::string ReadInputFile(const std::string& path) {
    platform::NativeFile file;
    if (!platform::OpenForReading(path, file)) {
        FailMaking("cannot read " + Quoted(path) + ": " + platform::LastFailureReason() + ".");
    }
    const std::int64_t size = platform::SizeOfFile(file);
    if (size > LargestFileSize) {
        platform::CloseFile(file);
        FailMaking(Quoted(path) + " is 2 GiB or larger, more than a patch can hold.");
    }
    std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    std::int64_t done = 0;
    std::int64_t got = 1;
    while (size >= 0 && done < size && got > 0) {
        got = platform::ReadFromFile(file, bytes.data() + done, std::min(size - done, ReadPiece));
        done += got > 0 ? got : 0;
    }
    const bool failed = size < 0 || got < 0;
    const std::string reason = failed ? platform::LastFailureReason() : std::string();
    platform::CloseFile(file);
    if (failed) {
        FailMaking("cannot read " + Quoted(path) + ": " + reason + ".");
    }
    if (done != size) {
        FailMaking("cannot read " + Quoted(path) + ": it became shorter while it was read.");
    }
    return bytes;
}

namespace {

// The whole regular file, mapped for reading; anything else, or a file of 2 GiB or more, ends the
// run with the messages of ReadInputFile.
void MapInputFile(const std::string& path, platform::MappedFile& file) {
    if (!platform::MapFileForReading(path, file)) {
        FailMaking("cannot read " + Quoted(path) + ": " + platform::LastFailureReason() + ".");
    }
    if (file.Size > LargestFileSize) {
        platform::UnmapFile(file);
        FailMaking(Quoted(path) + " is 2 GiB or larger, more than a patch can hold.");
    }
}

std::uint32_t ModificationTimestamp(const fs::path& path) {
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(path, error);
    if (error) {
        FailMaking("cannot read the time of \"" + path.string() + "\".");
    }
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(written)));
    const std::tm* local = std::localtime(&seconds);
    if (local == nullptr) {
        FailMaking("the time of \"" + path.string() + "\" is out of range.");
    }
    return MakeDosTimestamp(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday,
                            local->tm_hour, local->tm_min, local->tm_sec);
}

std::uint32_t TimestampOf(const MakeRequest& request, const fs::path& path) {
    return request.FixedTimestamp ? request.Timestamp : ModificationTimestamp(path);
}

// An input named on the command line: a directory in a directory patch, a file with --single.
void RequireInput(const std::string& path, bool single) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) {
        FailMaking(Quoted(path) + " does not exist.");
    }
    if (error) {
        FailMaking("cannot look at " + Quoted(path) + ": " + error.message() + ".");
    }
    if (single && fs::is_directory(status)) {
        FailMaking(Quoted(path) + " is a directory; --single takes files.");
    }
    if (!single && fs::is_regular_file(status)) {
        FailMaking(Quoted(path) + " is a file; give directories, or --single with files.");
    }
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) {
        FailMaking(Quoted(path) + " is neither a file nor a directory.");
    }
    // An old directory that cannot be listed would make its files look absent, and embedded.
    if (fs::is_directory(status)) {
        const fs::directory_iterator listing(path, error);
        if (error) {
            FailMaking("cannot list " + Quoted(path) + ": " + error.message() + ".");
        }
    }
}

// Whether the path is the base or lies below it, both made absolute without links.
bool LiesWithin(const fs::path& path, const fs::path& base) {
    const auto [pathEnd, baseEnd] =
        std::mismatch(path.begin(), path.end(), base.begin(), base.end());
    return baseEnd == base.end();
}

// The patch is written beside its final name and must not replace or join any input.
void RequireUsableOutput(const MakeRequest& request) {
    const std::string& output = request.OutputPath;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(output, error);
    if (fs::is_directory(status)) {
        FailMaking(Quoted(output) + " is a directory; -o takes the patch file to write.");
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        FailMaking(Quoted(output) + " exists and is no regular file; it is left alone.");
    }
    const fs::path parent =
        fs::path(output).parent_path().empty() ? fs::path(".") : fs::path(output).parent_path();
    if (!fs::is_directory(parent, error)) {
        FailMaking("the directory of " + Quoted(output) + " does not exist.");
    }
    std::error_code outputError;
    const fs::path written = fs::weakly_canonical(fs::absolute(output), outputError);
    std::vector<std::string> inputs = request.OldPaths;
    inputs.push_back(request.NewPath);
    if (!request.ApplierPath.empty()) {
        inputs.push_back(request.ApplierPath);
    }
    for (const std::string& input : inputs) {
        std::error_code inputError;
        const fs::path base = fs::canonical(input, inputError);
        if (!outputError && !inputError && LiesWithin(written, base)) {
            FailMaking(
                "-o " + Quoted(output) +
                (request.Single ? " would write over the input " : " lies inside the input ") +
                Quoted(input) + ".");
        }
    }
}

// The relative name with "/" of a path below the directory; a backslash in it ends the run.
std::string TreeName(const std::string& directory, const fs::path& path) {
    const std::string name = path.lexically_relative(directory).generic_string();
    if (name.find('\\') != std::string::npos) {
        FailMaking("the name \"" + name +
                   "\" holds a backslash, which patches use between"
                   " directories.");
    }
    return name;
}

// Every regular file below the directory, as relative names with "/", in byte order.
std::vector<std::string> ListFiles(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file()) {
            names.push_back(TreeName(directory, it->path()));
        }
    }
    if (error) {
        FailMaking("cannot list " + Quoted(directory) + ": " + error.message() + ".");
    }
    std::sort(names.begin(), names.end());
    return names;
}

void RequireListed(const std::set<std::string>& names, const std::vector<std::string>& files,
                   const std::string& option) {
    for (const std::string& name : names) {
        if (!std::binary_search(files.begin(), files.end(), name)) {
            FailMaking(option + " names \"" + name + "\", which is no file of the new version.");
        }
    }
}

// The name's file in one old directory: under its own name, else under a name it had before.
bool FindOldVersion(const MakeRequest& request, const std::string& oldDirectory,
                    const std::string& name, OldVersion& version) {
    std::vector<std::string> candidates = {name};
    for (const auto& [newName, oldName] : request.Renames) {
        if (newName == name) {
            candidates.push_back(oldName);
        }
    }
    for (const std::string& candidate : candidates) {
        const fs::path path = fs::path(oldDirectory) / candidate;
        if (fs::is_regular_file(path)) {
            version.Name = candidate == name ? std::string() : ContainerName(candidate);
            version.Bytes = ReadInputFile(path.string());
            return true;
        }
    }
    return false;
}

PatchEntry DescribeFile(const MakeRequest& request, const std::string& name) {
    const fs::path newFile = fs::path(request.NewPath) / name;
    PatchEntry entry;
    entry.Name = ContainerName(name);
    entry.NewBytes = ReadInputFile(newFile.string());
    entry.Timestamp = TimestampOf(request, newFile);
    entry.Optional = request.Optional.count(name) != 0;
    if (request.Embedded.count(name) == 0) {
        for (const std::string& oldDirectory : request.OldPaths) {
            OldVersion version;
            if (FindOldVersion(request, oldDirectory, name, version)) {
                entry.Versions.push_back(std::move(version));
            }
        }
    }
    if (entry.Versions.empty()) {
        entry.Kind = EmbeddedFileKind;
        if (entry.Optional) {
            FailMaking("\"" + name + "\" is embedded, so --optional does not apply to it.");
        }
    }
    LeaveOutRedundantVersions(entry);
    return entry;
}

void Warn(MakeReport& report, const std::string& text) {
    report.Warnings.push_back("warning: " + text);
}

// Names that differ only in case name one file on Windows: the second would overwrite the first.
void CheckCaseCollisions(const MakeRequest& request, const std::vector<std::string>& files,
                         MakeReport& report) {
    std::map<std::string, std::string> seen;
    for (const std::string& name : files) {
        const auto [it, added] = seen.emplace(platform::AsciiLowerCase(name), name);
        if (added) {
            continue;
        }
        const std::string problem = Quoted(it->second) + " and " + Quoted(name) +
                                    " differ only in case: they are one file on Windows";
        if (!request.AllowCaseCollisions) {
            FailMaking(problem + " (--allow-case-collisions makes the patch anyway).");
        }
        Warn(report, problem + ".");
    }
}

// What becomes of a file that an old tree holds and the new one does not.
std::string GoneFileWarning(const MakeRequest& request, const std::string& name) {
    return Quoted(name) + (request.WithManifest
                               ? " is gone from the new version: the patch removes it where "
                                 "it is unchanged."
                               : " is gone from the new version, but the patch leaves it "
                                 "installed.");
}

// What a tree holds that the format has no entry for: links, empty directories, and for old
// trees the files that the new one no longer has. The manifest carries the last two.
void CheckWhatTheFormatCannotCarry(const MakeRequest& request,
                                   const std::vector<std::string>& files, MakeReport& report) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(request.NewPath, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().lexically_relative(request.NewPath).generic_string();
        if (it->is_symlink()) {
            Warn(report, Quoted(name) + " is a symbolic link: the patch " +
                             (it->is_regular_file() ? "holds a copy of the file it leads to."
                                                    : "leaves it out."));
        } else if (!request.WithManifest && it->is_directory() && fs::is_empty(it->path(), error)) {
            Warn(report, "the empty directory " + Quoted(name) + " is not carried by the patch.");
        }
    }
    std::set<std::string> deleted;
    for (const std::string& oldDirectory : request.OldPaths) {
        for (const std::string& name : ListFiles(oldDirectory)) {
            if (!std::binary_search(files.begin(), files.end(), name)) {
                deleted.insert(name);
            }
        }
    }
    for (const auto& rename : request.Renames) {
        deleted.erase(rename.second);
    }
    for (const std::string& name : deleted) {
        Warn(report, GoneFileWarning(request, name));
    }
}

// Without a manifest, a new file is written with the applier's default permissions: its
// executable bits are lost.
void CheckExecutableBits(const MakeRequest& request, const fs::path& path, const std::string& name,
                         MakeReport& report) {
    if (request.WithManifest) {
        return;
    }
    std::error_code error;
    const fs::perms permissions = fs::status(path, error).permissions();
    if (!error && (permissions & (fs::perms::owner_exec | fs::perms::group_exec |
                                  fs::perms::others_exec)) != fs::perms::none) {
        Warn(report, Quoted(name) +
                         " is a new executable file: the patch does not carry its executable bit.");
    }
}

// The manifest's record of a file of the new tree, whose bytes are at hand.
ManifestFile ManifestFileOf(const fs::path& path, const std::string& name,
                            const std::string& bytes) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    return {ContainerName(name), size, BufferChecksum(bytes.data(), size, 0, 0),
            platform::FileIsExecutable(path.string())};
}

// Every directory below the new tree that holds nothing at all; links are not followed.
std::vector<std::string> EmptyDirectoriesOf(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        if (!it->is_symlink() && it->is_directory() && fs::is_empty(it->path(), ignored)) {
            names.push_back(ContainerName(TreeName(directory, it->path())));
        }
    }
    if (error) {
        FailMaking("cannot list " + Quoted(directory) + ": " + error.message() + ".");
    }
    return names;
}

// The files of an old tree that the new tree (its files sorted as ListFiles gives them) does not
// hold, each read once for its size and checksum.
OldReleaseRecord GoneFilesOf(const std::string& oldDirectory,
                             const std::vector<std::string>& newFiles) {
    OldReleaseRecord release;
    for (const std::string& name : ListFiles(oldDirectory)) {
        if (!std::binary_search(newFiles.begin(), newFiles.end(), name)) {
            const std::string bytes = ReadInputFile((fs::path(oldDirectory) / name).string());
            const auto size = static_cast<std::int64_t>(bytes.size());
            release.Gone.push_back(
                {ContainerName(name), size, BufferChecksum(bytes.data(), size, 0, 0)});
        }
    }
    return release;
}

// The manifest's lists in the byte order of container names, which is not the order of the names
// with "/" that the walks give.
void SortManifest(ReleaseManifest& manifest) {
    const auto byName = [](const auto& a, const auto& b) { return a.Name < b.Name; };
    std::sort(manifest.Files.begin(), manifest.Files.end(), byName);
    std::sort(manifest.EmptyDirectories.begin(), manifest.EmptyDirectories.end());
    for (OldReleaseRecord& release : manifest.OldReleases) {
        std::sort(release.Gone.begin(), release.Gone.end(), byName);
    }
}

// What follows the first dot of the name's last component: files of one kind share it.
std::string KindOfName(const std::string& name) {
    const std::size_t component = name.rfind('/') + 1;
    const std::size_t dot = name.find('.', component);
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

struct OldFile {
    std::string Name;
    std::int64_t Size = 0;  // in the newest old release
};

// The files that every old release holds, by kind: a new file's old version may be any of them.
std::map<std::string, std::vector<OldFile>> FilesOfEveryOldRelease(const MakeRequest& request) {
    std::vector<std::string> common;
    for (std::size_t k = 0; k < request.OldPaths.size(); ++k) {
        const std::vector<std::string> files = ListFiles(request.OldPaths[k]);
        if (k == 0) {
            common = files;
            continue;
        }
        std::vector<std::string> both;
        std::set_intersection(common.begin(), common.end(), files.begin(), files.end(),
                              std::back_inserter(both));
        common = std::move(both);
    }
    std::map<std::string, std::vector<OldFile>> byKind;
    for (const std::string& name : common) {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(fs::path(request.OldPaths.back()) / name, error);
        if (!error) {
            byKind[KindOfName(name)].push_back({name, static_cast<std::int64_t>(size)});
        }
    }
    return byKind;
}

std::size_t CommonPrefixLength(const std::string& a, const std::string& b) {
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
                                    a.begin());
}

std::size_t CommonSuffixLength(const std::string& a, const std::string& b) {
    return static_cast<std::size_t>(
        std::mismatch(a.rbegin(), a.rend(), b.rbegin(), b.rend()).first - a.rbegin());
}

// The old files most likely to resemble a new one: of its kind and of a size within four times
// its own, those sharing the longest start and end of the name first.
std::vector<std::string> SimilarOldFiles(
    const std::map<std::string, std::vector<OldFile>>& oldFiles, const std::string& name,
    std::int64_t size) {
    constexpr std::size_t CandidateCount = 2;
    const auto kind = oldFiles.find(KindOfName(name));
    if (kind == oldFiles.end()) {
        return {};
    }
    // By score, the name order among equals.
    std::vector<std::pair<std::size_t, std::size_t>> ranked;  // score, index
    const std::vector<OldFile>& candidates = kind->second;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const OldFile& old = candidates[k];
        if (old.Size * 4 >= size && size * 4 >= old.Size) {
            ranked.emplace_back(
                CommonPrefixLength(name, old.Name) + CommonSuffixLength(name, old.Name), k);
        }
    }
    const std::size_t count = std::min(CandidateCount, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count),
                      ranked.end(), [](const auto& a, const auto& b) {
                          return a.first != b.first ? a.first > b.first : a.second < b.second;
                      });
    std::vector<std::string> names;
    for (std::size_t k = 0; k < count; ++k) {
        names.push_back(candidates[ranked[k].second].Name);
    }
    return names;
}

// A new file that no old release holds under its name is embedded, unless a file that every old
// release holds makes a smaller entry of it as its old version, as a rename would: smaller as the
// body stores it, compressed or not.
EntryRecords NewFileRecords(const MakeRequest& request,
                            const std::map<std::string, std::vector<OldFile>>& oldFiles,
                            const std::string& name, PatchEntry& entry) {
    EntryRecords best = MakeEntryRecords(request.Settings, entry);
    for (const std::string& oldName :
         SimilarOldFiles(oldFiles, name, static_cast<std::int64_t>(entry.NewBytes.size()))) {
        PatchEntry patched = entry;
        patched.Kind = PatchedFileKind;
        for (const std::string& oldDirectory : request.OldPaths) {
            OldVersion version;
            version.Name = ContainerName(oldName);
            version.Bytes = ReadInputFile((fs::path(oldDirectory) / oldName).string());
            patched.Versions.push_back(std::move(version));
        }
        LeaveOutRedundantVersions(patched);
        EntryRecords records = MakeEntryRecords(request.Settings, patched);
        if (StoredEntryBytes(request.Settings, records) <
            StoredEntryBytes(request.Settings, best)) {
            best = std::move(records);
            entry = std::move(patched);
        }
    }
    return best;
}

// Whether the entry reads an old file of another name: such entries go first, so that in a patch
// applied in place no entry has replaced that file yet when it is read.
bool ReadsAnotherName(const EntryRecords& records) {
    return std::any_of(records.Versions.begin(), records.Versions.end(),
                       [](const VersionRecords& version) { return !version.Name.empty(); });
}

std::string FileLine(const PatchEntry& entry, const std::string& name, bool leftOut) {
    if (leftOut) {
        return "unchanged " + name + ": left out";
    }
    std::string line = entry.Kind == EmbeddedFileKind ? "embedded  " : "patched   ";
    line += name;
    if (entry.Kind == PatchedFileKind && entry.Versions.empty()) {
        line += ": no old version differs from it";
    } else if (entry.Kind == PatchedFileKind) {
        line += ": " + std::to_string(entry.Versions.size()) + " old version" +
                (entry.Versions.size() == 1 ? "" : "s");
        if (!entry.Versions.back().Name.empty()) {
            line += ", from " + CommandLineName(entry.Versions.back().Name);
        }
    }
    if (entry.Optional) {
        line += ", optional";
    }
    return line;
}

void Count(const PatchEntry& entry, MakeReport& report) {
    report.NewTreeBytes += static_cast<std::int64_t>(NewInputOf(entry).Bytes.size());
    if (entry.Kind == EmbeddedFileKind) {
        ++report.Embedded;
    } else {
        ++report.Patched;
    }
}

// Progress of a run: shown once it has taken a second, then at most ten times a second, and wiped
// at the end so that the report starts on a clean line.
struct Progress {
    bool Shown = false;
    std::size_t Width = 0;
    std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point Last = Start;
};

void ShowProgress(const MakeRequest& request, Progress& progress, std::size_t done,
                  std::size_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (!request.ShowProgress || now - progress.Start < std::chrono::seconds(1) ||
        (progress.Shown && now - progress.Last < std::chrono::milliseconds(100))) {
        return;
    }
    const std::string line =
        "\rmendrix-make: " + std::to_string(done) + " of " + std::to_string(total) + " files";
    WriteConsoleText(line);
    progress.Shown = true;
    progress.Width = line.size() - 1;
    progress.Last = now;
}

void WipeProgress(const Progress& progress) {
    if (progress.Shown) {
        WriteConsoleText("\r" + std::string(progress.Width, ' ') + "\r");
    }
}

// One entry at a time, so that only one file's versions are held in memory with the container.
void AppendDirectoryEntries(ContainerRecords& out, const MakeRequest& request, MakeReport& report) {
    const std::vector<std::string> files = ListFiles(request.NewPath);
    RequireListed(request.Embedded, files, "--embed");
    RequireListed(request.Optional, files, "--optional");
    for (const auto& rename : request.Renames) {
        RequireListed({rename.first}, files, "--renamed");
    }
    CheckCaseCollisions(request, files, report);
    CheckWhatTheFormatCannotCarry(request, files, report);
    const std::map<std::string, std::vector<OldFile>> oldFiles = FilesOfEveryOldRelease(request);
    // The entries that read another name's old file, and their lines, come first.
    std::vector<EntryRecords> later;
    std::vector<std::string> laterLines;
    Progress progress;
    for (std::size_t done = 0; done < files.size(); ++done) {
        ShowProgress(request, progress, done, files.size());
        const std::string& name = files[done];
        PatchEntry entry = DescribeFile(request, name);
        if (request.WithManifest) {
            out.Manifest.Files.push_back(
                ManifestFileOf(fs::path(request.NewPath) / name, name, entry.NewBytes));
        }
        // Every old release holds it as it is: the applier would find nothing to do.
        const bool leftOut =
            !request.KeepUnchanged && entry.Kind == PatchedFileKind && entry.Versions.empty();
        if (leftOut) {
            laterLines.push_back(FileLine(entry, name, leftOut));
            report.NewTreeBytes += static_cast<std::int64_t>(entry.NewBytes.size());
            ++report.LeftOut;
            continue;
        }
        EntryRecords records;
        if (entry.Kind == EmbeddedFileKind) {
            CheckExecutableBits(request, fs::path(request.NewPath) / name, name, report);
            records = request.Embedded.count(name) != 0
                          ? MakeEntryRecords(request.Settings, entry)
                          : NewFileRecords(request, oldFiles, name, entry);
        } else {
            records = MakeEntryRecords(request.Settings, entry);
        }
        Count(entry, report);
        if (ReadsAnotherName(records)) {
            report.FileLines.push_back(FileLine(entry, name, false));
            out.Entries.push_back(std::move(records));
        } else {
            laterLines.push_back(FileLine(entry, name, false));
            later.push_back(std::move(records));
        }
    }
    std::move(later.begin(), later.end(), std::back_inserter(out.Entries));
    report.FileLines.insert(report.FileLines.end(), laterLines.begin(), laterLines.end());
    if (request.WithManifest) {
        out.CarriesManifest = true;
        out.Manifest.EmptyDirectories = EmptyDirectoriesOf(request.NewPath);
        for (const std::string& oldDirectory : request.OldPaths) {
            out.Manifest.OldReleases.push_back(GoneFilesOf(oldDirectory, files));
        }
        SortManifest(out.Manifest);
    }
    WipeProgress(progress);
}

// The files of a single-file patch may be large: they are mapped, not read, so that the encoder
// holds only the part it works on.
void AppendSingleFileEntry(ContainerRecords& out, const MakeRequest& request, MakeReport& report) {
    std::vector<platform::MappedFile> files(request.OldPaths.size() + 1);
    MapInputFile(request.NewPath, files.back());
    PatchEntry entry;
    entry.Name = request.NewPath;
    entry.NewMapping = &files.back();
    entry.Timestamp = TimestampOf(request, request.NewPath);
    for (std::size_t k = 0; k < request.OldPaths.size(); ++k) {
        MapInputFile(request.OldPaths[k], files[k]);
        OldVersion version;
        version.Mapping = &files[k];
        entry.Versions.push_back(std::move(version));
    }
    LeaveOutRedundantVersions(entry);
    report.FileLines.push_back(FileLine(entry, request.NewPath, false));
    Count(entry, report);
    AppendEntry(out, request.Settings, entry);
    for (platform::MappedFile& file : files) {
        platform::UnmapFile(file);
    }
    // The one file under its own name, so that its mode travels; an old file is never gone. The
    // entry's checksum leaves nothing out, so it is the whole file's.
    if (request.WithManifest) {
        out.CarriesManifest = true;
        const FileEntryHeader& header = out.Entries.back().Header;
        out.Manifest.Files = {{fs::path(request.NewPath).filename().string(), header.NewSize,
                               header.NewChecksum, platform::FileIsExecutable(request.NewPath)}};
        out.Manifest.OldReleases.resize(request.OldPaths.size());
    }
}

// The platform layer has no flush and no checked close yet, so the patch's last steps use the
// descriptors directly.
}  // namespace

void RequireUsablePaths(const MakeRequest& request) {
    RequireInput(request.NewPath, request.Single);
    for (const std::string& oldPath : request.OldPaths) {
        RequireInput(oldPath, request.Single);
    }
    RequireUsableOutput(request);
}

ContainerRecords MakeTreePatch(const MakeRequest& request, MakeReport& report) {
    ContainerRecords records = BeginPatch(request.Settings);
    if (request.Single) {
        AppendSingleFileEntry(records, request, report);
    } else {
        AppendDirectoryEntries(records, request, report);
    }
    return records;
}
