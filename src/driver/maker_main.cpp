// mendrix-make: the patch maker's command. It parses the options, has the maker library make the
// patch (or list one), writes the patch file in one step and prints the report.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "console/messages.h"
#include "container/integrity_record.h"
#include "driver/version.h"
#include "maker/patch_listing.h"
#include "maker/tree_patch.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

const char* const UsageLines[] = {
    "Usage: mendrix-make [options] -o PATCH NEWDIR OLDDIR...",
    "       mendrix-make --single [options] -o PATCH NEWFILE OLDFILE...",
    "       mendrix-make --list [--json] PATCH",
    "",
    "Makes a patch that brings a directory tree (or, with --single, one file) from any of the",
    "old versions to the new one. Give the old versions oldest first.",
    "",
    "Every file below NEWDIR becomes an entry. It is patched from the files of the same name in",
    "the OLDDIRs, or embedded whole when it is named by --embed. A file found in no OLDDIR is",
    "patched from the file of every OLDDIR that resembles it most when that is smaller, and",
    "embedded whole otherwise. Old versions that repeat the one before them, or that already are",
    "the new file, are left out, and so is a file that every OLDDIR holds as it is.",
    "",
    "The patch carries a release manifest: every new file with its executable bit, the empty",
    "directories, and the files an OLDDIR holds that NEWDIR does not, which the applier removes",
    "where they are unchanged. What a patch cannot carry (links; without the manifest also",
    "deleted files, empty directories, executable bits of new files) is warned about.",
    "",
    "The patch's body is compressed with zstd, its window fitted to the body and at most",
    "8 MiB unless --window asks for more; --plain writes the uncompressed patch without a",
    "manifest that every applier of the format reads.",
    "",
    "--list shows what a patch file or a self-applying patch holds: its header, info text,",
    "how its body is stored, its manifest, backup directory, registry location, every entry",
    "and old version, and totals; with --json as one JSON document.",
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
    "  --keep-unchanged       also write the files that no old version differs from, so",
    "                         that the patch proves they are installed (default: left out)",
    "  --allow-case-collisions",
    "                         make the patch even where two names differ only in case",
    "                         (one file on Windows)",
    "  --plain                write the body uncompressed and without the manifest (the",
    "                         only form of a build without zstd)",
    "  --no-manifest          leave the manifest out: on a tree of many small files a",
    "                         much smaller patch, which removes no files, completes no",
    "                         new path and sets no executable bits",
    "  --window MIB           the compressed body's largest window in MiB: 1, 2, 4 and so",
    "                         on up to 128 (default 8); an applier needs that much memory",
    "  --self-applying MENDRIX",
    "                         write MENDRIX (the built applier) with the patch appended,",
    "                         executable: started with no arguments, it applies itself",
    "  -v                     list every file in the report",
    "  -h, --help             this text",
    "  --version              the version, the build settings and the platform",
    "",
    "NAMEs are relative to NEWDIR, with \"/\" between directories; --embed, --optional and",
    "--renamed may be given several times. Exit status: 0 when the patch was written, 1 on",
    "any error.",
};

[[noreturn]] void ShowUsage() {
    for (const char* line : UsageLines) {
        WriteOutputLine(line);
    }
    std::exit(platform::ExitSuccess);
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
        FailMaking("the time stamp \"" + text + "\" is no time of the form YYYY-MM-DD HH:MM:SS.");
    }
    return MakeDosTimestamp(year, month, day, hour, minute, second);
}

// A window of a power of two MiB, as a log of its bytes.
int ParseWindowLimit(const std::string& text) {
    constexpr int MebibyteLog = 20;
    for (int log = MebibyteLog; log <= LargestAcceptedWindowLog; ++log) {
        if (text == std::to_string(1 << (log - MebibyteLog))) {
            return log;
        }
    }
    FailMaking("the window \"" + text + "\" is no power of two from 1 to 128 (MiB).");
}

const char* const ValueOptions[] = {
    "-o",          "--info",          "--backup",       "--embed",
    "--optional",  "--renamed",       "--registry-key", "--registry-value",
    "--timestamp", "--self-applying", "--window"};

bool TakesValue(const std::string& option) {
    return std::find(std::begin(ValueOptions), std::end(ValueOptions), option) !=
           std::end(ValueOptions);
}

void ApplyOption(MakeRequest& request, const std::string& option, const std::string& value) {
    if (option == "-o") {
        request.OutputPath = value;
    } else if (option == "--info") {
        request.Settings.InfoText = InfoTextOf(value);
    } else if (option == "--backup") {
        request.Settings.BackupDirName = ContainerName(value);
    } else if (option == "--embed") {
        request.Embedded.insert(CommandLineName(value));
    } else if (option == "--optional") {
        request.Optional.insert(CommandLineName(value));
    } else if (option == "--renamed") {
        const std::size_t equals = value.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
            FailMaking("--renamed takes NEW=OLD, not \"" + value + "\".");
        }
        request.Renames.emplace_back(CommandLineName(value.substr(0, equals)),
                                     CommandLineName(value.substr(equals + 1)));
    } else if (option == "--registry-key") {
        request.Settings.HasRegistryLocation = true;
        request.Settings.RegistryKeyPath = value;
    } else if (option == "--self-applying") {
        request.ApplierPath = value;
    } else if (option == "--window") {
        request.Settings.Storage.WindowLimitLog = ParseWindowLimit(value);
    } else if (option == "--registry-value") {
        request.RegistryValueGiven = true;
        request.Settings.RegistryValueName = value;
    } else {
        request.FixedTimestamp = true;
        request.Timestamp = ParseTimestamp(value);
    }
}

void RequireComplete(const MakeRequest& request) {
    if (request.OutputPath.empty() || request.NewPath.empty() || request.OldPaths.empty()) {
        FailMaking("give -o PATCH, the new version and at least one old version (see --help).");
    }
    if (request.RegistryValueGiven && !request.Settings.HasRegistryLocation) {
        FailMaking("--registry-value needs --registry-key.");
    }
    if (request.Single &&
        (!request.Embedded.empty() || !request.Optional.empty() || !request.Renames.empty())) {
        FailMaking("--embed, --optional and --renamed are for directory patches.");
    }
}

MakeRequest ParseArguments(int argc, char** argv) {
    MakeRequest request;
    request.Settings.Storage.Body = BodyStorage::Compressed;
    request.WithManifest = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            ShowUsage();
        } else if (argument == "--version") {
            WriteOutputText(VersionText("mendrix-make"));
            std::exit(platform::ExitSuccess);
        } else if (argument == "--single") {
            request.Single = true;
        } else if (argument == "-v") {
            request.Verbose = true;
        } else if (argument == "--plain") {
            request.Settings.Storage.Body = BodyStorage::Plain;
            request.WithManifest = false;
        } else if (argument == "--no-manifest") {
            request.WithManifest = false;
        } else if (argument == "--keep-unchanged") {
            request.KeepUnchanged = true;
        } else if (argument == "--allow-case-collisions") {
            request.AllowCaseCollisions = true;
        } else if ((argument.empty() || argument[0] != '-') && request.NewPath.empty()) {
            request.NewPath = argument;
        } else if (argument.empty() || argument[0] != '-') {
            request.OldPaths.push_back(argument);
        } else if (!TakesValue(argument)) {
            FailMaking("unknown option " + argument + " (see mendrix-make --help).");
        } else if (i + 1 == argc) {
            FailMaking("the option " + argument + " needs a value.");
        } else {
            ApplyOption(request, argument, argv[++i]);
        }
    }
    RequireComplete(request);
    request.Settings.DirectoryPatch = !request.Single;
    return request;
}

bool WriteAll(platform::NativeFile file, const void* bytes, std::size_t count) {
    const std::int64_t size = static_cast<std::int64_t>(count);
    return platform::WriteToFile(file, bytes, size) == size;
}

// A new file in the output's directory under a short name, so that it always fits and its rename
// stays on one file system; a name another run holds is passed over. Ends the run when none can be
// made.
void CreatePartialFile(const std::string& directory, std::string& partial,
                       platform::NativeFile& file) {
    constexpr int MaxNames = 100;
    for (int n = 0; n < MaxNames; ++n) {
        partial = ".mendrix-make-" + std::to_string(n) + ".part";
        if (platform::CreateTreeFile(directory, partial, file)) {
            return;
        }
        const std::string reason = platform::LastFailureReason();
        if (platform::KindOfTreeName(directory, partial) == platform::PathKind::Missing) {
            FailMaking("cannot create a file in " + Quoted(directory) + ": " + reason + ".");
        }
    }
    FailMaking("cannot create a file in " + Quoted(directory) +
               ": the names \".mendrix-make-0.part\" to \".mendrix-make-" +
               std::to_string(MaxNames - 1) + ".part\" are all taken.");
}

// Removes the closed partial file and ends the run with the reason of the failure.
[[noreturn]] void AbandonPartialFile(const std::string& directory, const std::string& partial,
                                     const std::string& output, const std::string& reason) {
    platform::RemoveTreeFile(directory, partial);
    FailMaking("cannot write " + Quoted(output) + ": " + reason + ".");
}

// The patch is written completely under a partial name beside the output, flushed to the disk,
// and then renamed over the output in one step: a failure leaves an older file of that name as it
// was and no partial file. A patch behind an applier is a program, and gets the applier's
// permissions.
void WritePatchFile(const std::string& path, const std::string& applierPath,
                    const std::string& applier, const std::vector<std::uint8_t>& bytes) {
    // A stop waits until the partial file has its final name or is gone.
    platform::HoldStoppingSignals();
    const std::string directory = fs::path(path).parent_path().empty()
                                      ? std::string(".")
                                      : fs::path(path).parent_path().string();
    const std::string output = fs::path(path).filename().string();
    std::string partial;
    platform::NativeFile file;
    CreatePartialFile(directory, partial, file);
    if (!applierPath.empty()) {
        // The applier's own file, where its path is a link.
        std::error_code ignored;
        const fs::path applierFile = fs::weakly_canonical(fs::absolute(applierPath), ignored);
        if (!platform::CopyTreePermissions(applierFile.parent_path().string(),
                                           applierFile.filename().string(), file)) {
            const std::string reason = platform::LastFailureReason();
            platform::CloseFile(file);
            AbandonPartialFile(directory, partial, path, reason);
        }
    }
    if (!WriteAll(file, applier.data(), applier.size()) ||
        !WriteAll(file, bytes.data(), bytes.size())) {
        const std::string reason = platform::LastFailureReason();
        platform::CloseFile(file);
        AbandonPartialFile(directory, partial, path, reason);
    }
    if (!platform::FlushAndCloseFile(file)) {
        AbandonPartialFile(directory, partial, path, platform::LastFailureReason());
    }
    // The whole patch is on the disk under the partial name; the output is as it was.
    if (!platform::MoveTreeFile(directory, partial, output, platform::MoveMode::Replace)) {
        AbandonPartialFile(directory, partial, path, platform::LastFailureReason());
    }
    // The patch is in place; flushing the directory makes the rename itself survive a crash.
    platform::ReleaseStoppingSignals();
    if (!platform::SyncTreeDirectory(directory, std::string())) {
        FailMaking("wrote " + Quoted(path) +
                   ", but its directory could not be flushed to the disk: " +
                   platform::LastFailureReason() + ".");
    }
}

// Percent with one decimal; a tree of no bytes has no ratio.
std::string RatioText(std::size_t patchSize, std::int64_t treeBytes) {
    if (treeBytes == 0) {
        return "";
    }
    char text[32];
    std::snprintf(text, sizeof text, " (%.1f%% of the new files)",
                  100.0 * static_cast<double>(patchSize) / static_cast<double>(treeBytes));
    return text;
}

void PrintReport(const MakeRequest& request, const MakeReport& report, std::size_t applierSize,
                 std::size_t patchSize) {
    for (const std::string& warning : report.Warnings) {
        WriteConsoleLine("mendrix-make: " + warning);
    }
    if (request.Verbose) {
        for (const std::string& line : report.FileLines) {
            WriteOutputLine(line);
        }
    }
    WriteOutputLine(std::to_string(report.Patched) + " patched, " +
                    std::to_string(report.Embedded) + " embedded, " +
                    std::to_string(report.LeftOut) + " left out as unchanged; " +
                    std::to_string(report.NewTreeBytes) + " bytes of new files.");
    const std::string written = applierSize == 0 ? std::to_string(patchSize) + " bytes"
                                                 : std::to_string(applierSize + patchSize) +
                                                       " bytes, the applier and a patch of " +
                                                       std::to_string(patchSize) + " bytes";
    WriteOutputLine("Wrote " + Quoted(request.OutputPath) + ", " + written +
                    RatioText(patchSize, report.NewTreeBytes) + ".");
}

// mendrix-make --list [--json] PATCH: true, with the patch and the form, when asked for a listing.
bool ParseListing(int argc, char** argv, std::string& patch, bool& json) {
    bool list = false;
    std::vector<std::string> others;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--list") {
            list = true;
        } else if (argument == "--json") {
            list = json = true;
        } else {
            others.push_back(argument);
        }
    }
    if (list && (others.size() != 1 || others[0].empty() || others[0][0] == '-')) {
        FailMaking("--list takes one patch and no other options (see --help).");
    }
    patch = list ? others[0] : std::string();
    return list;
}

void PrintListing(const std::string& patch, bool json) {
    const PatchListing listing = ListPatch(patch);
    std::string text = json ? ListingJson(listing) : ListingText(listing);
    for (std::size_t end; !text.empty(); text.erase(0, end + 1)) {
        end = text.find('\n');
        WriteOutputLine(text.substr(0, end));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A file size limit then fails the write, which is reported, instead of killing the process.
    platform::InstallSignalHandling();
    std::string listed;
    bool json = false;
    if (ParseListing(argc, argv, listed, json)) {
        PrintListing(listed, json);
        return platform::ExitSuccess;
    }
    MakeRequest request = ParseArguments(argc, argv);
    request.ShowProgress = platform::ConsoleRouteIsConsole();
    RequireUsablePaths(request);
    MakeReport report;
    // The applier is read first: a wrong path ends the run before the trees are read.
    const std::string applier =
        request.ApplierPath.empty() ? std::string() : ReadInputFile(request.ApplierPath);
    const std::vector<std::uint8_t> patch =
        EndPatch(MakeTreePatch(request, report), request.Settings.Storage);
    WritePatchFile(request.OutputPath, request.ApplierPath, applier, patch);
    PrintReport(request, report, applier.size(), patch.size());
    return platform::ExitSuccess;
}
