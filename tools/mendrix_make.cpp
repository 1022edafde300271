// mendrix-make: the patch maker's command. It reads a new tree (or file) and its old versions from
// disk, describes every file as a patched or embedded entry, and writes the patch container.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/messages.h"
#include "maker/patch_maker.h"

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

std::vector<std::uint8_t> ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    std::vector<std::uint8_t> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (size < 0 || !in) {
        FailWith("cannot read \"" + path.string() + "\".");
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

void RequireDirectory(const std::string& path) {
    if (!fs::is_directory(path)) {
        FailWith("\"" + path + "\" is no directory.");
    }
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
        FailWith("cannot list \"" + directory + "\".");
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
    RequireDirectory(request.newPath);
    for (const std::string& oldDirectory : request.oldPaths) {
        RequireDirectory(oldDirectory);
    }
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

void WritePatchFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        FailWith("cannot write \"" + path + "\".");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const MakeRequest request = ParseArguments(argc, argv);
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
