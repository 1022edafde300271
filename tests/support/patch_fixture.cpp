// Containers built from plain records, and in-process passes of entry processing over them.
#include "support/patch_fixture.h"

#include <algorithm>
#include <ctime>

#include <gtest/gtest.h>

#include "container/patch_loading.h"
#include "driver/run_state.h"
#include "engine/checksum.h"
#include "engine/entry_processing.h"
#include "filesupport/work_files.h"
#include "maker/container_writer.h"
#include "support/test_support.h"

namespace {

// Bits in the order the decoder consumes them, least significant bit of each byte first.
struct BitWriter {
    std::vector<std::uint8_t> bytes;
    int used = 8;
};

void PutBit(BitWriter& bits, int bit) {
    if (bits.used == 8) {
        bits.bytes.push_back(0);
        bits.used = 0;
    }
    bits.bytes.back() |= static_cast<std::uint8_t>(bit << bits.used);
    ++bits.used;
}

// A delta that writes the next version as literal inserts of at most 255 bytes, one piece each.
void WriteLiteralDelta(ContainerWriter& out, const TestVersion& version, const std::string& next,
                       bool windows) {
    const std::size_t range = std::max(version.bytes.size(), next.size());
    std::vector<std::uint8_t> control;
    BitWriter bitsA;
    BitWriter bitsB;
    for (std::size_t done = 0; done < next.size(); done += 255) {
        const std::size_t n = std::min<std::size_t>(255, next.size() - done);
        PutBit(bitsB, 1);  // the sign of an insert
        control.push_back(static_cast<std::uint8_t>(n));
        if (range > 255) {
            PutBit(bitsB, 0);  // no second byte
        }
        PutBit(bitsA, 1);  // a literal piece
    }
    VersionRecord record;
    record.SourceChecksum = WindowedChecksum(version.bytes, version.window);
    record.SourceSize = static_cast<std::int32_t>(version.bytes.size());
    record.StreamLengths[0] = static_cast<std::int32_t>(control.size());
    record.StreamLengths[1] = static_cast<std::int32_t>(bitsA.bytes.size());
    record.StreamLengths[2] = static_cast<std::int32_t>(bitsB.bytes.size());
    record.StreamLengths[3] = static_cast<std::int32_t>(next.size());
    record.DeltaFlags = DeltaFlagLiteralTails;
    record.ChunkSize = 255;
    WriteVersionRecord(out, record);
    if (windows) {
        WriteExclusionWindow(out, version.window);
    }
    WriteBytes(out, control.data(), control.size());
    WriteBytes(out, bitsA.bytes.data(), bitsA.bytes.size());
    WriteBytes(out, bitsB.bytes.data(), bitsB.bytes.size());
    WriteBytes(out, next.data(), next.size());
}

void WritePatchedEntry(ContainerWriter& out, const TestEntry& entry, bool directory) {
    if (directory) {
        WriteU8(out, PatchedFileKind);
    }
    FileEntryHeader header;
    header.NewChecksum = WindowedChecksum(entry.newBytes, entry.newWindow) ^ entry.checksumFlip;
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
        const std::string& next =
            k + 1 < entry.versions.size() ? entry.versions[k + 1].bytes : entry.newBytes;
        WriteLiteralDelta(out, entry.versions[k], next, entry.windows);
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

std::uint32_t WindowedChecksum(const std::string& bytes, const ExclusionWindow& window) {
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    if (window.windowLength == 0) {
        return CrcUpdate(bytes.data(), size, 0xFFFFFFFF);
    }
    const std::int64_t start = std::min<std::int64_t>(window.windowOffset, size);
    const std::int64_t resume = std::min<std::int64_t>(start + window.windowLength, size);
    const std::uint32_t head = CrcUpdate(bytes.data(), start, 0xFFFFFFFF);
    return CrcUpdate(bytes.data() + resume, size - resume, head);
}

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
    std::tm parts{};
    parts.tm_year = static_cast<int>(dosTime >> 25) + 80;
    parts.tm_mon = static_cast<int>((dosTime >> 21) & 0x0F) - 1;
    parts.tm_mday = static_cast<int>((dosTime >> 16) & 0x1F);
    parts.tm_hour = static_cast<int>((dosTime >> 11) & 0x1F);
    parts.tm_min = static_cast<int>((dosTime >> 5) & 0x3F);
    parts.tm_sec = static_cast<int>(dosTime & 0x1F) * 2;
    return static_cast<std::int64_t>(timegm(&parts));
}
