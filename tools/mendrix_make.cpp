// mendrix-make: the patch maker's command. It reads a new tree (or file) and its old versions from
// disk, describes every file as a patched or embedded entry, and writes the patch container.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/messages.h"
#include "maker/patch_maker.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

const char* const UsageLines[] = {
    "Usage: mendrix-make [options] -o PATCH NEWDIR OLDDIR...",
    "       mendrix-make --single [options] -o PATCH NEWFILE OLDFILE...",
    "",
    "Makes a patch that brings a directory tree (or, with --single, one file) from any of the",
    "old versions to the new one. Give the old versions oldest first.",
    "",
    "Every file below NEWDIR becomes an entry. It is patched from the files of the same name in",
    "the OLDDIRs, or embedded whole when it is named by --embed or found in no OLDDIR. Old",
    "versions that repeat the one before them, or that already are the new file, are left out.",
    "",
    "Options:",
    "  -o PATCH               the patch file to write (required)",
    "  --info TEXT            shown before the patch is applied; each line break in TEXT is",
    "                         one on screen, and \"#%\" ends what is shown",
    "  --backup NAME          subdirectory of the target that keeps replaced files",
    "                         (default \"Backup\")",
    "  --embed NAME           store NAME whole instead of as a delta",
    "  --optional NAME        the software works without NAME: where no known old version of",
    "                         it is found, the patch warns and goes on",
    "  --renamed NEW=OLD      NEW was called OLD in the old versions that lack NEW",
    "  --registry-key KEY     the patch looks for the installed software in this key below",
    "                         HKEY_LOCAL_MACHINE on Windows",
    "  --registry-value NAME  the key's value that names the directory (default: its default)",
    "  --timestamp \"YYYY-MM-DD HH:MM:SS\"",
    "                         local time given to every new file (default: each file's",
    "                         modification time)",
    "  -h, --help             this text",
    "",
    "NAMEs are relative to NEWDIR, with \"/\" between directories; --embed, --optional and",
    "--renamed may be given several times. Exit status: 0 when the patch was written, 1 on",
    "any error.",
};

struct MakeRequest {
    bool single = false;
    std::string outputPath;
    PatchSettings settings;
    std::set<std::string> embedded;
    std::set<std::string> optional;
    std::vector<std::pair<std::string, std::string>> renames;  // new name, old name
    bool registryValueGiven = false;
    bool fixedTimestamp = false;
    std::uint32_t timestamp = 0;
    std::string newPath;
    std::vector<std::string> oldPaths;
};

[[noreturn]] void FailWith(const std::string& problem) {
    FatalText("mendrix-make: " + problem);
}

// Asking for help is no error, so the text goes to the output and the exit status is 0.
// ParseArguments calls this as soon as it meets the option, before RequireComplete could complain
// of missing paths.
[[noreturn]] void ShowUsage() {
    for (const char* line : UsageLines) {
        WriteOutputLine(line);
    }
    std::exit(0);
}

// The command line's names use "/"; the container's use "\".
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

// A line break of the command line is a zero byte in the container.
std::string InfoTextOf(const std::string& text) {
    std::string result = text;
    // The length stays the same and the string now holds zero bytes: "one\ntwo" is still 7
    // characters. It has to travel as a std::string from here on, since reading it as a C string
    // would end it after "one".
    std::replace(result.begin(), result.end(), '\n', '\0');
    return result;
}

std::uint32_t ParseTimestamp(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d%*[ T]%d:%d:%d%c", &year, &month, &day, &hour, &minute,
                    &second, &end) != 6 ||
        month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 ||
        hour < 0 || minute < 0 || second < 0) {
        FailWith("the time stamp \"" + text + "\" is no time of the form YYYY-MM-DD HH:MM:SS.");
    }
    return MakeDosTimestamp(year, month, day, hour, minute, second);
}

const char* const ValueOptions[] = {"-o",         "--info",    "--backup",       "--embed",
                                    "--optional", "--renamed", "--registry-key", "--registry-value",
                                    "--timestamp"};

bool TakesValue(const std::string& option) {
    // The elements are C strings but option is a std::string, so the comparison is by content and
    // not by pointer.
    return std::find(std::begin(ValueOptions), std::end(ValueOptions), option) !=
           std::end(ValueOptions);
}

void ApplyOption(MakeRequest& request, const std::string& option, const std::string& value) {
    if (option == "-o") {
        request.outputPath = value;
    } else if (option == "--info") {
        request.settings.InfoText = InfoTextOf(value);
    } else if (option == "--backup") {
        request.settings.BackupDirName = ContainerName(value);
    } else if (option == "--embed") {
        request.embedded.insert(CommandLineName(value));
    } else if (option == "--optional") {
        request.optional.insert(CommandLineName(value));
    } else if (option == "--renamed") {
        const std::size_t equals = value.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
            FailWith("--renamed takes NEW=OLD, not \"" + value + "\".");
        }
        request.renames.emplace_back(CommandLineName(value.substr(0, equals)),
                                     CommandLineName(value.substr(equals + 1)));
    } else if (option == "--registry-key") {
        request.settings.HasRegistryLocation = true;
        request.settings.RegistryKeyPath = value;
    } else if (option == "--registry-value") {
        request.registryValueGiven = true;
        request.settings.RegistryValueName = value;
    } else {
        request.fixedTimestamp = true;
        request.timestamp = ParseTimestamp(value);
    }
}

void RequireComplete(const MakeRequest& request) {
    if (request.outputPath.empty() || request.newPath.empty() || request.oldPaths.empty()) {
        FailWith("give -o PATCH, the new version and at least one old version (see --help).");
    }
    if (request.registryValueGiven && !request.settings.HasRegistryLocation) {
        FailWith("--registry-value needs --registry-key.");
    }
    if (request.single &&
        (!request.embedded.empty() || !request.optional.empty() || !request.renames.empty())) {
        FailWith("--embed, --optional and --renamed are for directory patches.");
    }
}

MakeRequest ParseArguments(int argc, char** argv) {
    MakeRequest request;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            ShowUsage();
        } else if (argument == "--single") {
            request.single = true;
        } else if ((argument.empty() || argument[0] != '-') && request.newPath.empty()) {
            request.newPath = argument;
        } else if (argument.empty() || argument[0] != '-') {
            request.oldPaths.push_back(argument);
        } else if (!TakesValue(argument)) {
            FailWith("unknown option " + argument + " (see mendrix-make --help).");
        } else if (i + 1 == argc) {
            FailWith("the option " + argument + " needs a value.");
        } else {
            ApplyOption(request, argument, argv[++i]);
        }
    }
    RequireComplete(request);
    request.settings.DirectoryPatch = !request.single;
    return request;
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

std::string ReasonOf(int error) {
    return std::strerror(error);
}

// Sizes are signed 32-bit numbers in a patch.
constexpr std::int64_t LargestFileSize = 0x7FFFFFFF;
constexpr std::int64_t ReadPiece = 1 << 20;

// The whole file, read in pieces. Anything but a readable regular file is refused before a byte
// is held, and so is a file too large for a patch.
std::vector<std::uint8_t> ReadWholeFile(const fs::path& path) {
    platform::NativeFile file;
    if (!platform::OpenForReading(path.string(), file)) {
        FailWith("cannot read " + Quoted(path.string()) + ": " + ReasonOf(errno) + ".");
    }
    const std::int64_t size = platform::SizeOfFile(file);
    if (size > LargestFileSize) {
        platform::CloseFile(file);
        FailWith(Quoted(path.string()) + " is 2 GiB or larger, more than a patch can hold.");
    }
    std::vector<std::uint8_t> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
    std::int64_t done = 0;
    std::int64_t got = 1;
    while (size >= 0 && done < size && got > 0) {
        got = platform::ReadFromFile(file, bytes.data() + done, std::min(size - done, ReadPiece));
        done += got > 0 ? got : 0;
    }
    const int error = errno;
    platform::CloseFile(file);
    if (size < 0 || got < 0) {
        FailWith("cannot read " + Quoted(path.string()) + ": " + ReasonOf(error) + ".");
    }
    if (done != size) {
        FailWith("cannot read " + Quoted(path.string()) + ": it became shorter while it was read.");
    }
    return bytes;
}

std::uint32_t ModificationTimestamp(const fs::path& path) {
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(path, error);
    if (error) {
        FailWith("cannot read the time of \"" + path.string() + "\".");
    }
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(written)));
    const std::tm* local = std::localtime(&seconds);
    if (local == nullptr) {
        FailWith("the time of \"" + path.string() + "\" is out of range.");
    }
    return MakeDosTimestamp(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday,
                            local->tm_hour, local->tm_min, local->tm_sec);
}

std::uint32_t TimestampOf(const MakeRequest& request, const fs::path& path) {
    return request.fixedTimestamp ? request.timestamp : ModificationTimestamp(path);
}

// An input named on the command line: a directory in a directory patch, a file with --single.
void RequireInput(const std::string& path, bool single) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) {
        FailWith(Quoted(path) + " does not exist.");
    }
    if (error) {
        FailWith("cannot look at " + Quoted(path) + ": " + error.message() + ".");
    }
    if (single && fs::is_directory(status)) {
        FailWith(Quoted(path) + " is a directory; --single takes files.");
    }
    if (!single && fs::is_regular_file(status)) {
        FailWith(Quoted(path) + " is a file; give directories, or --single with files.");
    }
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) {
        FailWith(Quoted(path) + " is neither a file nor a directory.");
    }
    // An old directory that cannot be listed would make its files look absent, and embedded.
    if (fs::is_directory(status)) {
        const fs::directory_iterator listing(path, error);
        if (error) {
            FailWith("cannot list " + Quoted(path) + ": " + error.message() + ".");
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
    const std::string& output = request.outputPath;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(output, error);
    if (fs::is_directory(status)) {
        FailWith(Quoted(output) + " is a directory; -o takes the patch file to write.");
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        FailWith(Quoted(output) + " exists and is no regular file; it is left alone.");
    }
    const fs::path parent =
        fs::path(output).parent_path().empty() ? fs::path(".") : fs::path(output).parent_path();
    if (!fs::is_directory(parent, error)) {
        FailWith("the directory of " + Quoted(output) + " does not exist.");
    }
    std::error_code outputError;
    const fs::path written = fs::weakly_canonical(fs::absolute(output), outputError);
    std::vector<std::string> inputs = request.oldPaths;
    inputs.push_back(request.newPath);
    for (const std::string& input : inputs) {
        std::error_code inputError;
        const fs::path base = fs::canonical(input, inputError);
        if (!outputError && !inputError && LiesWithin(written, base)) {
            FailWith("-o " + Quoted(output) +
                     (request.single ? " would write over the input " : " lies inside the input ") +
                     Quoted(input) + ".");
        }
    }
}

void RequireUsablePaths(const MakeRequest& request) {
    RequireInput(request.newPath, request.single);
    for (const std::string& oldPath : request.oldPaths) {
        RequireInput(oldPath, request.single);
    }
    RequireUsableOutput(request);
}

// Every regular file below the directory, as relative names with "/", in byte order.
std::vector<std::string> ListFiles(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file()) {
            const std::string name = it->path().lexically_relative(directory).generic_string();
            if (name.find('\\') != std::string::npos) {
                FailWith("the name \"" + name +
                         "\" holds a backslash, which patches use between"
                         " directories.");
            }
            names.push_back(name);
        }
    }
    if (error) {
        FailWith("cannot list " + Quoted(directory) + ": " + error.message() + ".");
    }
    std::sort(names.begin(), names.end());
    return names;
}

void RequireListed(const std::set<std::string>& names, const std::vector<std::string>& files,
                   const std::string& option) {
    for (const std::string& name : names) {
        if (!std::binary_search(files.begin(), files.end(), name)) {
            FailWith(option + " names \"" + name + "\", which is no file of the new version.");
        }
    }
}

// The name's file in one old directory: under its own name, else under a name it had before.
bool FindOldVersion(const MakeRequest& request, const std::string& oldDirectory,
                    const std::string& name, OldVersion& version) {
    std::vector<std::string> candidates = {name};
    for (const auto& [newName, oldName] : request.renames) {
        if (newName == name) {
            candidates.push_back(oldName);
        }
    }
    for (const std::string& candidate : candidates) {
        const fs::path path = fs::path(oldDirectory) / candidate;
        if (fs::is_regular_file(path)) {
            version.Name = candidate == name ? std::string() : ContainerName(candidate);
            version.Bytes = ReadWholeFile(path);
            return true;
        }
    }
    return false;
}

PatchEntry DescribeFile(const MakeRequest& request, const std::string& name) {
    const fs::path newFile = fs::path(request.newPath) / name;
    PatchEntry entry;
    entry.Name = ContainerName(name);
    entry.NewBytes = ReadWholeFile(newFile);
    entry.Timestamp = TimestampOf(request, newFile);
    entry.Optional = request.optional.count(name) != 0;
    if (request.embedded.count(name) == 0) {
        for (const std::string& oldDirectory : request.oldPaths) {
            OldVersion version;
            if (FindOldVersion(request, oldDirectory, name, version)) {
                entry.Versions.push_back(std::move(version));
            }
        }
    }
    if (entry.Versions.empty()) {
        entry.Kind = EmbeddedFileKind;
        if (entry.Optional) {
            FailWith("\"" + name + "\" is embedded, so --optional does not apply to it.");
        }
    }
    LeaveOutRedundantVersions(entry);
    return entry;
}

void ReportEntry(const PatchEntry& entry, const std::string& name) {
    std::string line = entry.Kind == EmbeddedFileKind ? "embedded " : "patched  ";
    line += name;
    if (entry.Kind == PatchedFileKind && entry.Versions.empty()) {
        line += ": no old version differs from it";
    } else if (entry.Kind == PatchedFileKind) {
        line += ": " + std::to_string(entry.Versions.size()) + " old version" +
                (entry.Versions.size() == 1 ? "" : "s");
    }
    if (entry.Optional) {
        line += ", optional";
    }
    WriteOutputLine(line);
}

// One entry at a time, so that only one file's versions are held in memory with the container.
void AppendDirectoryEntries(ContainerWriter& out, const MakeRequest& request) {
    const std::vector<std::string> files = ListFiles(request.newPath);
    RequireListed(request.embedded, files, "--embed");
    RequireListed(request.optional, files, "--optional");
    for (const auto& rename : request.renames) {
        RequireListed({rename.first}, files, "--renamed");
    }
    for (const std::string& name : files) {
        const PatchEntry entry = DescribeFile(request, name);
        ReportEntry(entry, name);
        AppendEntry(out, request.settings, entry);
    }
}

void AppendSingleFileEntry(ContainerWriter& out, const MakeRequest& request) {
    PatchEntry entry;
    entry.Name = request.newPath;
    entry.NewBytes = ReadWholeFile(request.newPath);
    entry.Timestamp = TimestampOf(request, request.newPath);
    for (const std::string& oldFile : request.oldPaths) {
        entry.Versions.push_back(OldVersion{std::string(), ReadWholeFile(oldFile)});
    }
    LeaveOutRedundantVersions(entry);
    ReportEntry(entry, request.newPath);
    AppendEntry(out, request.settings, entry);
}

bool WriteAll(platform::NativeFile file, const std::vector<std::uint8_t>& bytes) {
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    return platform::WriteToFile(file, bytes.data(), size) == size;
}

// A new file in the output's directory under a short name, so that it always fits and its rename
// stays on one file system; a name another run holds is passed over.
bool CreatePartialFile(const std::string& directory, std::string& partial,
                       platform::NativeFile& file) {
    constexpr int MaxNames = 100;
    for (int n = 0; n < MaxNames; ++n) {
        partial = ".mendrix-make-" + std::to_string(n) + ".part";
        if (platform::CreateTreeFile(directory, partial, file)) {
            return true;
        }
        if (platform::KindOfTreeName(directory, partial) == platform::PathKind::Missing) {
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

[[noreturn]] void AbandonPartialFile(const std::string& directory, const std::string& partial,
                                     const std::string& output, int error) {
    platform::RemoveTreeFile(directory, partial);
    FailWith("cannot write " + Quoted(output) + ": " + ReasonOf(error) + ".");
}

// The patch is written completely under a partial name beside the output, flushed to the disk,
// and then renamed over the output in one step: a failure leaves an older file of that name as it
// was and no partial file.
void WritePatchFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // A stop waits until the partial file has its final name or is gone.
    platform::HoldStoppingSignals();
    const std::string directory = fs::path(path).parent_path().empty()
                                      ? std::string(".")
                                      : fs::path(path).parent_path().string();
    const std::string output = fs::path(path).filename().string();
    std::string partial;
    platform::NativeFile file;
    if (!CreatePartialFile(directory, partial, file)) {
        FailWith("cannot create a file in " + Quoted(directory) + ": " + ReasonOf(errno) + ".");
    }
    if (!WriteAll(file, bytes)) {
        const int error = errno;
        platform::CloseFile(file);
        AbandonPartialFile(directory, partial, path, error);
    }
    if (!platform::FlushAndCloseFile(file)) {
        AbandonPartialFile(directory, partial, path, errno);
    }
    // The whole patch is on the disk under the partial name; the output is as it was.
    if (!platform::MoveTreeFile(directory, partial, output, true)) {
        AbandonPartialFile(directory, partial, path, errno);
    }
    // The patch is in place; flushing the directory makes the rename itself survive a crash.
    platform::ReleaseStoppingSignals();
    if (!platform::SyncTreeDirectory(directory, std::string())) {
        FailWith("wrote " + Quoted(path) +
                 ", but its directory could not be flushed to the disk: " + ReasonOf(errno) + ".");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A file size limit then fails the write, which is reported, instead of killing the process.
    platform::InstallSignalHandling();
    const MakeRequest request = ParseArguments(argc, argv);
    RequireUsablePaths(request);
    ContainerWriter out;
    BeginPatch(out, request.settings);
    if (request.single) {
        AppendSingleFileEntry(out, request);
    } else {
        AppendDirectoryEntries(out, request);
    }
    EndPatch(out, request.settings);
    WritePatchFile(request.outputPath, out.bytes);
    WriteOutputLine("Wrote \"" + request.outputPath + "\", " + std::to_string(out.bytes.size()) +
                    " bytes.");
    return 0;
}
