// Containers built from plain records, and in-process passes of entry processing over them.
#include "support/patch_fixture.h"

#include <chrono>
#include <span>

#include <gtest/gtest.h>

#include "container/patch_loading.h"
#include "driver/run_state.h"
#include "engine/entry_processing.h"
#include "filesupport/work_files.h"
#include "maker/container_writer.h"
#include "maker/delta_encoder.h"
#include "support/test_support.h"

namespace {

std::span<const std::uint8_t> BytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void WritePatchedEntry(ContainerWriter& out, const TestEntry& entry, bool directory) {
    if (directory) {
        WriteU8(out, PatchedFileKind);
    }
    FileEntryHeader header;
    header.NewChecksum =
        BytesChecksum(BytesOf(entry.newBytes), entry.newWindow) ^ entry.checksumFlip;
    header.NewSize = static_cast<std::int32_t>(entry.newBytes.size());
    header.NewTimestamp = entry.timestamp;
    header.VersionCount = static_cast<std::uint16_t>(entry.versions.size());
    header.EntryFlags = static_cast<std::uint16_t>((entry.windows ? EntryFlagWindows : 0) |
                                                   (entry.optional ? EntryFlagOptional : 0));
    WriteFileEntryHeader(out, header);
    if (entry.windows) {
        WriteExclusionWindow(out, entry.newWindow);
    }
    if (directory) {
        WriteShortString(out, entry.name);
    }
    for (std::size_t k = 0; k < entry.versions.size(); ++k) {
        if (directory) {
            WriteShortString(out, entry.versions[k].name);
        }
        const TestVersion& version = entry.versions[k];
        const std::string& next =
            k + 1 < entry.versions.size() ? entry.versions[k + 1].bytes : entry.newBytes;
        AppendVersion(out, EncodeDelta(BytesOf(version.bytes), BytesOf(next), version.window, {}),
                      entry.windows);
    }
}

void WriteEmbeddedEntry(ContainerWriter& out, const TestEntry& entry) {
    WriteU8(out, EmbeddedFileKind);
    WriteShortString(out, entry.name);
    WriteU32(out, static_cast<std::uint32_t>(entry.newBytes.size()));
    WriteU32(out, entry.timestamp);
    WriteBytes(out, entry.newBytes.data(), entry.newBytes.size());
}

}  // namespace

std::vector<std::uint8_t> BuildContainer(const TestPatch& patch) {
    ContainerWriter out;
    WritePatchHeader(out, MakePatchHeader(patch.directory ? DirectoryPatchMode : 1, 0, 0));
    WriteShortString(out, patch.backupDirName);
    if (patch.directory) {
        for (const TestEntry& entry : patch.entries) {
            if (entry.kind == EmbeddedFileKind) {
                WriteEmbeddedEntry(out, entry);
            } else {
                WritePatchedEntry(out, entry, true);
            }
        }
        WriteU8(out, EndOfEntries);
    } else {
        WritePatchedEntry(out, patch.entries.at(0), false);
    }
    WritePatchTrailer(out);
    return out.bytes;
}

void OpenTestPatch(const TestPatch& patch, const std::string& patchPath,
                   const std::string& sourcePath, const std::string& targetPath,
                   const std::string& tempDir) {
    WriteFileBytes(patchPath, BuildContainer(patch));
    DetachStandardInput();
    Run = RunState{};
    Run.PatchPath = patchPath;
    Run.SourcePath = sourcePath;
    Run.TargetPath = targetPath;
    Run.TempDir = tempDir;
    OpenPatch();
}

PassResult RunPass(bool checkOnly, bool quiet) {
    PassResult pass;
    testing::internal::CaptureStdout();
    pass.result = ProcessEntries(checkOnly, quiet);
    pass.out = testing::internal::GetCapturedStdout();
    return pass;
}

void CloseTestPatch() {
    CleanUp();
    CloseFile(PatchFile);
}

std::uint32_t DosTime(int year, int month, int day, int hour, int minute, int second) {
    const std::uint32_t date =
        static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
    const std::uint32_t time =
        static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
    return (date << 16) | time;
}

std::int64_t UtcSecondsOf(std::uint32_t dosTime) {
    using namespace std::chrono;
    const sys_days date = year(static_cast<int>(dosTime >> 25) + 1980) /
                          month((dosTime >> 21) & 0x0F) / day((dosTime >> 16) & 0x1F);
    const seconds time = hours((dosTime >> 11) & 0x1F) + minutes((dosTime >> 5) & 0x3F) +
                         seconds((dosTime & 0x1F) * 2);
    return duration_cast<seconds>(date.time_since_epoch()).count() + time.count();
}
