// Whole patches and the texts of whole runs, for the end-to-end tests.
#include "support/run_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <span>

#include <gtest/gtest.h>

#include "maker/container_writer.h"
#include "maker/delta_encoder.h"
#include "support/patch_fixture.h"

namespace {

std::span<const std::uint8_t> BytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Container names separate their directories with "\".
std::string ContainerName(std::string name) {
    for (char& c : name) {
        if (c == '/') {
            c = '\\';
        }
    }
    return name;
}

void WritePatchedFile(ContainerWriter& out, const RunFile& file, bool directory) {
    if (directory) {
        WriteU8(out, PatchedFileKind);
    }
    FileEntryHeader header;
    header.NewChecksum = BytesChecksum(BytesOf(file.newBytes), {});
    header.NewSize = static_cast<std::int32_t>(file.newBytes.size());
    header.NewTimestamp = file.timestamp;
    header.VersionCount = static_cast<std::uint16_t>(file.versions.size());
    WriteFileEntryHeader(out, header);
    if (directory) {
        WriteShortString(out, ContainerName(file.name));
    }
    for (std::size_t k = 0; k < file.versions.size(); ++k) {
        if (directory) {
            WriteShortString(out, "");
        }
        const std::string& next =
            k + 1 < file.versions.size() ? file.versions[k + 1] : file.newBytes;
        AppendVersion(out, EncodeDelta(BytesOf(file.versions[k]), BytesOf(next), {}, {}), false);
    }
}

// A yes/no question as AskYesNo writes it.
std::string ExpectedQuestion(const std::string& question) {
    return std::string(81, '\b') + std::string(71, ' ') + question + " (y/n) ";
}

void WriteEmbeddedFile(ContainerWriter& out, const RunFile& file) {
    WriteU8(out, EmbeddedFileKind);
    WriteShortString(out, ContainerName(file.name));
    WriteU32(out, static_cast<std::uint32_t>(file.newBytes.size()));
    WriteU32(out, file.timestamp);
    WriteBytes(out, file.newBytes.data(), file.newBytes.size());
}

std::vector<std::uint8_t> MakeRunContainer(const RunPatchSpec& fields) {
    ContainerWriter out;
    WritePatchHeader(out, MakePatchHeader(fields.directory ? DirectoryPatchMode : 1, 0,
                                          static_cast<std::uint16_t>(fields.infoText.size())));
    WriteBytes(out, fields.infoText.data(), fields.infoText.size());
    WriteShortString(out, fields.backupDirName);
    if (fields.directory) {
        for (const RunFile& file : fields.files) {
            if (file.embedded) {
                WriteEmbeddedFile(out, file);
            } else {
                WritePatchedFile(out, file, true);
            }
        }
        WriteU8(out, EndOfEntries);
    } else {
        WritePatchedFile(out, fields.files.at(0), false);
    }
    WritePatchTrailer(out);
    return out.bytes;
}

// The search roots as the program under test reads them: on Windows ";" separates them.
std::string ShownSearchRoots(const std::string& roots) {
    if (!RunsUnderWine()) {
        return roots;
    }
    std::string shown;
    for (std::size_t start = 0; start <= roots.size();) {
        const std::size_t end = std::min(roots.find(':', start), roots.size());
        if (!shown.empty()) {
            shown += ';';
        }
        shown += ShownPath(roots.substr(start, end - start));
        start = end + 1;
    }
    return shown;
}

}  // namespace

std::string WriteRunPatch(const RunPatchSpec& fields, const std::string& path) {
    WriteFileBytes(path, MakeRunContainer(fields));
    return path;
}

void PlaceOldTree(const RunPatchSpec& fields, const std::string& dir) {
    for (const RunFile& file : fields.files) {
        if (file.embedded) {
            continue;
        }
        const std::filesystem::path path = std::filesystem::path(dir) / file.name;
        MakeDirectories(path.parent_path().string());
        WriteFileBytes(path.string(), file.versions[0]);
    }
}

std::string MakeSelfApplyingCopy(const RunPatchSpec& fields, const std::string& path) {
    const std::vector<std::uint8_t> container = MakeRunContainer(fields);
    WriteFileBytes(path,
                   ReadFileBytes(MENDRIX_BINARY) + std::string(container.begin(), container.end()));
    chmod(path.c_str(), 0755);
    return path;
}

std::string WithScratchPath(const ScratchDirectory& scratch, const std::string& text) {
    std::string result;
    for (char c : text) {
        result += c == '@' ? scratch.path : std::string(1, c);
    }
    return result;
}

std::vector<std::string> WithScratchPath(const ScratchDirectory& scratch,
                                         std::vector<std::string> texts) {
    for (std::string& text : texts) {
        text = WithScratchPath(scratch, text);
    }
    return texts;
}

ProcessResult RunInDirectory(const std::string& dir, const std::vector<std::string>& arguments,
                             const std::string& input, const std::string& searchRoots,
                             const std::string& program) {
    ProcessOptions options;
    options.workingDirectory = dir;
    options.standardInput = input;
    options.program = program;
    options.environment = {{"TZ", "UTC"}, {"MENDRIX_SEARCH_ROOTS", ShownSearchRoots(searchRoots)}};
    return RunProgram(arguments, options);
}

void ExpectRun(const ProcessResult& result, int status, const std::string& out,
               const std::string& err) {
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.tempLeftovers, std::vector<std::string>{});
}

std::string ExpectedOpening(const std::string& shownInfoText) {
    return ExpectedBanner() + "Decoding & integrity checking...\r\n\r\n" + shownInfoText +
           "Please press any key... Ok.\r\n\r\n";
}

std::string ExpectedErasure(std::size_t shownLength) {
    return std::string(shownLength, '\b') + std::string(shownLength, ' ') +
           std::string(shownLength, '\b');
}

namespace {

// Reproducible binary contents; the versions made from them differ in a few places, so that every
// delta has copies and inserts.
std::string NoiseBytes(std::size_t count, std::uint32_t seed) {
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

std::string Edited(std::string bytes, std::size_t at, const std::string& insert) {
    return bytes.insert(at, insert);
}

}  // namespace

RunPatchSpec SmallDirectoryPatch() {
    const std::string readme = "Small tool\r\nVersion 1.0\r\nRead the manual first.\r\n";
    const std::string tool = NoiseBytes(6000, 7);
    RunPatchSpec fields;
    fields.infoText = "Small tool update#%";
    fields.files = {
        {"readme.txt",
         {readme, Edited(readme, 20, ".1")},
         Edited(readme, 20, ".2 with notes"),
         DosTime(2021, 6, 15, 10, 30, 0)},
        {"bin/tool.dat",
         {tool},
         Edited(tool.substr(0, 4000) + NoiseBytes(900, 8) + tool.substr(4100), 10, "patched"),
         DosTime(2022, 1, 2, 3, 4, 6)},
        {"docs/new.txt", {}, "A new file.\r\n", DosTime(2023, 12, 31, 23, 59, 58), true},
    };
    return fields;
}

const std::string SmallDirectoryCheckLines =
    "Checking patchinfo for file \"readme.txt\": (ok)\r\n"
    "Checking patchinfo for file \"" +
    ShownPath("bin/tool.dat") +
    "\": (ok)\r\n"
    "Skipping embedded file \"" +
    ShownPath("docs/new.txt") + "\".\r\n";
const std::string SmallDirectoryApplyLines =
    "Patching file \"readme.txt\": (ok)\r\n"
    "Patching file \"" +
    ShownPath("bin/tool.dat") +
    "\": (ok)\r\n"
    "Writing embedded file \"" +
    ShownPath("docs/new.txt") + "\".\r\n";

RunPatchSpec SmallSingleFilePatch() {
    const std::string old = NoiseBytes(3000, 11);
    RunPatchSpec fields;
    fields.directory = false;
    fields.infoText = "Single file update#%";
    fields.files = {{"",
                     {old, Edited(old, 100, "second")},
                     Edited(old, 100, "third version") + "tail",
                     DosTime(2020, 2, 29, 12, 0, 0)}};
    return fields;
}

// Files hold binary bytes: a mismatch names the file and the sizes rather than printing them.
void ExpectFileHolds(const std::string& path, const std::string& bytes) {
    const std::string held = ReadFileBytes(path);
    EXPECT_TRUE(held == bytes) << path << " holds " << held.size() << " bytes, not the expected "
                               << bytes.size();
}

void ExpectPatchedTree(const RunPatchSpec& fields, const std::string& dir) {
    std::vector<std::string> expected;
    auto addWithParents = [&expected](const std::string& name) {
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            expected.push_back(name.substr(0, slash + 1));
        }
        expected.push_back(name);
    };
    for (const RunFile& file : fields.files) {
        addWithParents(file.name);
        ExpectFileHolds(dir + "/" + file.name, file.newBytes);
        EXPECT_EQ(ModificationTime(dir + "/" + file.name), UtcSecondsOf(file.timestamp))
            << file.name;
        if (!file.embedded) {
            const std::string backup = fields.backupDirName + "/" + file.name;
            addWithParents(backup);
            ExpectFileHolds(dir + "/" + backup, file.versions[0]);
        }
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(ListTree(dir), expected);
}

void ExpectOldTree(const RunPatchSpec& fields, const std::string& dir) {
    ScratchDirectory pristine;
    PlaceOldTree(fields, pristine.path);
    EXPECT_EQ(ListTree(dir), ListTree(pristine.path));
    for (const RunFile& file : fields.files) {
        if (!file.embedded) {
            ExpectFileHolds(dir + "/" + file.name, file.versions[0]);
        }
    }
}

TreeSnapshot SnapshotTree(const std::string& dir) {
    TreeSnapshot snapshot;
    snapshot.names = ListTree(dir);
    for (const std::string& name : snapshot.names) {
        // A link stands for where it leads, not for what is there.
        char target[4096];
        const ssize_t length = readlink((dir + "/" + name).c_str(), target, sizeof target);
        if (length >= 0) {
            snapshot.contents[name] = "link to " + std::string(target, length);
        } else if (name.back() != '/') {
            snapshot.contents[name] = ReadFileBytes(dir + "/" + name);
            snapshot.times[name] = ModificationTime(dir + "/" + name);
        }
    }
    return snapshot;
}

void ExpectTree(const TreeSnapshot& expected, const std::string& dir) {
    const TreeSnapshot found = SnapshotTree(dir);
    EXPECT_EQ(found.names, expected.names);
    EXPECT_EQ(found.times, expected.times);
    for (const auto& [name, bytes] : expected.contents) {
        EXPECT_EQ(found.contents.count(name), 1u) << name;
        if (found.contents.count(name) == 1 && found.contents.at(name) != bytes) {
            ADD_FAILURE() << name << " changed";
        }
    }
}

std::string CheckingMessage(const std::string& place) {
    return "Checking if the patch can be applied to \"" + ShownPath(place) + "\" ...\r\n\r\n";
}

std::string NotApplicableMessage(const std::string& place) {
    return "\r\nError, patch is not applicable to \"" + ShownPath(place) + "\".";
}

std::string ApplicableMessage(const std::string& place) {
    return "\r\nOk. Patch applicable to \"" + ShownPath(place) + "\".\r\n";
}

std::string OfferQuestion(const std::string& place) {
    return ExpectedQuestion("\r\nThe patch can be applied to \"" + ShownPath(place) +
                            "\".\r\nDo you want to apply the patch to it?");
}

std::string SearchQuestion(const std::string& place) {
    return ExpectedQuestion(
        "\r\nThe patch could not be applied to \"" + ShownPath(place) +
        "\".\r\n\r\nYou may have copied the patch to the wrong directory or specified an\r\n"
        "incorrect path. This patch can search your computer for the target to\r\n"
        "patch. This takes a few minutes; would you like to start it now?");
}

const std::string ApplyingMessage = "\r\nTests Ok. Now applying the patch.\r\n\r\n";
const std::string ScanningMessage =
    "\r\nScanning all your local hard disks for target files...\r\n";
const std::string NotFoundMessage =
    "\r\nThe target software for this patch cannot be found.\r\n\r\nMaybe you need to reinstall "
    "or unzip it? Make sure you have the correct\r\npatch for your software.";
const std::string SuccessfulMessage = "\r\nSuccessful!";
