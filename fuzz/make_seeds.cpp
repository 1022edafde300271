// Writes the seed corpora of the fuzz targets: patches made by the project's own maker against the
// scratch tree, the worked example of the container format, and single delta steps encoded from
// the same files. Deterministic, so the corpora can be remade: mendrix_fuzz_seeds DIRECTORY.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "container/container_format.h"
#include "delta_step_input.h"
#include "maker/container_writer.h"
#include "maker/delta_encoder.h"
#include "maker/delta_stream_writer.h"
#include "maker/patch_maker.h"
#include "maker/tree_patch.h"
#include "scratch_tree.h"
#include "support/patch_entries.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes AsBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A later release of a tree file: a few bytes changed, some inserted, some dropped.
std::string Revised(const std::string& name, int release) {
    std::string bytes = ScratchFileBytes(name);
    for (std::size_t i = 37; i < bytes.size(); i += 211) {
        bytes[i] = static_cast<char>(bytes[i] ^ (0x5A + release));
    }
    bytes.insert(bytes.size() / 3, "inserted in release " + std::to_string(release));
    bytes.erase(bytes.size() / 2, 40);
    return bytes;
}

std::string Lines(const char* subject, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += std::string(subject) + " line " + std::to_string(i) + "\r\n";
    }
    return text;
}

const std::uint32_t Stamp = MakeDosTimestamp(2026, 12, 1, 12, 30, 0);

// The release after the scratch tree: every kind of entry a directory patch holds, the registry
// location, and an info text whose end is marked.
Bytes DirectoryPatch() {
    PatchSettings settings;
    settings.InfoText = std::string("Release 2 of the scratch tree.\0Second line.#%not shown", 54);
    settings.HasRegistryLocation = true;
    settings.RegistryKeyPath = "SOFTWARE\\Scratch\\Tree";
    settings.RegistryValueName = "InstallDir";
    std::vector<PatchEntry> entries = {
        PatchedFile("readme.txt", {Lines("Readme of release 0", 9), ScratchFileBytes("readme.txt")},
                    Revised("readme.txt", 2), Stamp),
        PatchedFile("bin/app.bin", {ScratchFileBytes("bin/app.bin"), Revised("bin/app.bin", 2)},
                    Revised("bin/app.bin", 3), Stamp),
        PatchedFile("docs/manual.txt", {ScratchFileBytes("docs/guide.txt")},
                    Revised("docs/guide.txt", 2), Stamp),
        PatchedFile("lib/core.dll", {ScratchFileBytes("Backup/lib/core.dll")},
                    Revised("Backup/lib/core.dll", 2), Stamp),
        PatchedFile("extras/optional.bin", {Lines("Absent", 5)}, Lines("Optional", 6), Stamp),
        EmbeddedFile("docs/CHANGES.txt", Lines("Change", 5), Stamp),
        EmbeddedFile("notes.txt", Lines("New notes", 3), Stamp)};
    entries[2].Versions[0].Name = "docs\\guide.txt";
    entries[4].Optional = true;
    // This patch keeps "/" between the directories of its entries' names: the runs meet both
    // separators.
    for (PatchEntry& entry : entries) {
        entry.Name = CommandLineName(entry.Name);
    }
    return MakePatch({settings, entries});
}

// One file through two steps, with the delta switches given.
Bytes SingleFilePatch(const DeltaOptions& options) {
    PatchSettings settings;
    settings.DirectoryPatch = false;
    settings.InfoText = "Update of app.bin";
    settings.Delta = options;
    return MakePatch(
        {settings,
         {PatchedFile("", {ScratchFileBytes(SingleFileTarget), Revised(SingleFileTarget, 2)},
                      Revised(SingleFileTarget, 3), Stamp)}});
}

// A target that is new already and an empty embedded file.
Bytes UpToDatePatch() {
    PatchSettings settings;
    return MakePatch({settings,
                      {PatchedFile("readme.txt", {}, ScratchFileBytes("readme.txt"), Stamp),
                       EmbeddedFile("empty.txt", "", Stamp)}});
}

// Exclusion windows: the eight bytes at 16 are left out of both checksums and differ between the
// versions.
Bytes WindowsPatch() {
    std::string newBytes = Revised(SingleFileTarget, 2);
    newBytes.replace(16, 8, 8, '\xEE');
    PatchEntry entry =
        PatchedFile(SingleFileTarget, {ScratchFileBytes(SingleFileTarget)}, newBytes, Stamp);
    entry.Name = SingleFileTarget;  // with "/", as the directory patch's names
    entry.NewWindow = {16, 8};
    entry.Versions[0].Window = {16, 8};
    return MakePatch({{}, {entry}});
}

// The delta of the container format's worked example, with its stream bytes.
const Bytes WorkedControl = {0x42, 0xE0, 0x43, 0x00, 0x00, 0x19, 0x34, 0x1C, 0x66, 0x11,
                             0x58, 0x51, 0x34, 0x1C, 0x66, 0x03, 0x02, 0x1F, 0x4D, 0x03,
                             0x2B, 0x0E, 0x80, 0x29, 0xA7, 0xD8, 0x0E, 0x80};
const Bytes WorkedBitsA = {0xAF, 0x00};
const Bytes WorkedBitsB = {0xC2, 0x9A, 0xB0, 0x02};
const Bytes WorkedInsert = {0xFC, 0x00, 0xFC};

VersionRecord WorkedRecord() {
    VersionRecord record;
    record.SourceChecksum = 0x300A2AA8;
    record.SourceSize = 8388608;
    const std::int32_t lengths[5] = {28, 2, 4, 3, 0};
    for (int i = 0; i < 5; ++i) {
        record.StreamLengths[i] = lengths[i];
    }
    record.TailReload = 190;
    record.DeltaFlags = DeltaFlagLiteralTails;
    record.ChunkSize = 20;
    return record;
}

void AppendWorkedStreams(ContainerWriter& out) {
    for (const Bytes* stream : {&WorkedControl, &WorkedBitsA, &WorkedBitsB, &WorkedInsert}) {
        WriteBytes(out, stream->data(), stream->size());
    }
}

// The 537-byte single-file container of the format's worked example; its 361-byte info text is
// not given there, so it is made up here, with zero bytes for its line breaks.
Bytes WorkedExample() {
    std::string info;
    for (int line = 1; info.size() < 361; ++line) {
        info += "This patch brings the program to its new release, line " + std::to_string(line);
        info += '\0';
    }
    info.resize(361);
    ContainerWriter out;
    WritePatchHeader(out, MakePatchHeader(1, 0, 361));
    WriteBytes(out, info.data(), info.size());
    WriteShortString(out, "Backup");
    FileEntryHeader header;
    header.NewChecksum = 0xCE9867DE;
    header.NewSize = 8388608;
    header.NewTimestamp = 0x26E1A605;
    header.VersionCount = 1;
    WriteFileEntryHeader(out, header);
    WriteVersionRecord(out, WorkedRecord());
    AppendWorkedStreams(out);
    WritePatchTrailer(out);
    return out.Bytes;
}

// A delta-step input, laid out as delta_step_input.h says.
Bytes StepInput(std::uint8_t mode, const Bytes& source, std::int32_t expectedSize,
                const ExclusionWindow& window, const VersionRecord& record,
                const std::vector<const Bytes*>& streams) {
    ContainerWriter out;
    WriteU8(out, mode);
    WriteU16(out, static_cast<std::uint16_t>(source.size()));
    WriteU32(out, static_cast<std::uint32_t>(expectedSize));
    WriteExclusionWindow(out, window);
    WriteVersionRecord(out, record);
    WriteBytes(out, source.data(), source.size());
    for (const Bytes* stream : streams) {
        WriteBytes(out, stream->data(), stream->size());
    }
    return out.Bytes;
}

Bytes EncodedStep(std::uint8_t mode, const Bytes& oldBytes, const Bytes& newBytes,
                  const ExclusionWindow& window, const DeltaOptions& options) {
    const VersionRecords delta =
        EncodeDelta(std::span<const std::uint8_t>(oldBytes),
                    std::span<const std::uint8_t>(newBytes), window, options);
    std::vector<const Bytes*> streams;
    for (const Bytes& stream : delta.Streams) {
        streams.push_back(&stream);
    }
    return StepInput(mode, oldBytes, static_cast<std::int32_t>(newBytes.size()), window,
                     delta.Record, streams);
}

// A step whose output outgrows the decoder's output buffer, written operation by operation: five
// copies of the whole source, one copy of 4,500,000 bytes that repeats them, then a copy and an
// insert of differences whose bytes lie far back, in the part of the output already written out.
Bytes FarOutputStep() {
    const std::string text = ScratchFileBytes("readme.txt").substr(0, 200);
    const Bytes source = AsBytes(text);
    const std::int64_t oldSize = static_cast<std::int64_t>(source.size());
    const std::int64_t repeated = 4500000;
    const std::int64_t newSize = 5 * oldSize + repeated + 700 + 50;
    DeltaStreamWriter writer;
    writer.AddressRange = oldSize + newSize;
    PutNumber(writer, oldSize);
    PutNumber(writer, 0);
    PutByte(writer, ControlStream, 0);  // no tails, for the whole delta: TailReload is 0
    for (int i = 1; i < 5; ++i) {
        PutNumber(writer, oldSize);
        PutNumber(writer, -oldSize);
    }
    PutNumber(writer, repeated);
    PutNumber(writer, 0);
    PutNumber(writer, 700);
    PutNumber(writer, -(repeated - 10));
    PutNumber(writer, -50);
    for (int i = 0; i < 50; ++i) {
        PutByte(writer, InsertStream, static_cast<std::uint8_t>(i));
    }
    PutBit(writer, BitsA, 0);
    VersionRecord record;
    record.SourceSize = static_cast<std::int32_t>(oldSize);
    for (int i = 0; i < DeltaStreamCount; ++i) {
        record.StreamLengths[i] = static_cast<std::int32_t>(writer.Streams[i].size());
    }
    record.DeltaFlags = DeltaFlagSumRange;
    record.ChunkSize = 255;
    std::vector<const Bytes*> streams;
    for (const Bytes& stream : writer.Streams) {
        streams.push_back(&stream);
    }
    return StepInput(0, source, static_cast<std::int32_t>(newSize), {}, record, streams);
}

void WriteSeed(const std::filesystem::path& directory, const std::string& name,
               const Bytes& bytes) {
    std::filesystem::create_directories(directory);
    std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mendrix_fuzz_seeds DIRECTORY\n");
        return 1;
    }
    const std::filesystem::path root = argv[1];
    DeltaOptions largerRange;
    largerRange.DeltaFlags = 0;
    largerRange.TailReload = 0;
    largerRange.ChunkSize = 20;
    DeltaOptions literalTails;
    literalTails.DeltaFlags = DeltaFlagSumRange | DeltaFlagLiteralTails;
    literalTails.TailReload = 3;
    literalTails.ChunkSize = 1;
    const std::vector<std::pair<std::string, Bytes>> patches = {
        {"directory.pat", DirectoryPatch()},
        {"single_file.pat", SingleFilePatch(DeltaOptions{})},
        {"single_file_larger_range.pat", SingleFilePatch(largerRange)},
        {"single_file_literal_tails.pat", SingleFilePatch(literalTails)},
        {"up_to_date.pat", UpToDatePatch()},
        {"windows.pat", WindowsPatch()},
        {"worked_example.pat", WorkedExample()},
    };
    for (const auto& [name, bytes] : patches) {
        WriteSeed(root / "container_walk", name, bytes);
        WriteSeed(root / "whole_run", name, bytes);
    }

    const Bytes app = AsBytes(ScratchFileBytes(SingleFileTarget));
    const Bytes readme = AsBytes(ScratchFileBytes("readme.txt"));
    const std::vector<std::pair<std::string, Bytes>> steps = {
        {"chain_start.step",
         EncodedStep(DeltaStepStartsChain, app, AsBytes(Revised(SingleFileTarget, 2)), {}, {})},
        {"later_step.step",
         EncodedStep(0, readme, AsBytes(Revised("readme.txt", 2)), {}, largerRange)},
        {"literal_tails.step",
         EncodedStep(0, app, AsBytes(Revised(SingleFileTarget, 3)), {}, literalTails)},
        {"window.step",
         EncodedStep(DeltaStepStartsChain, app, AsBytes(Revised(SingleFileTarget, 2)),
                     ExclusionWindow{100, 50}, {})},
        {"no_source.step", EncodedStep(DeltaStepStartsChain | DeltaStepNoSource, Bytes(),
                                       AsBytes(Lines("Created", 4)), {}, {})},
        {"far_output.step", FarOutputStep()},
        {"worked_delta.step",
         StepInput(0, Bytes(), 8388608, {}, WorkedRecord(),
                   {&WorkedControl, &WorkedBitsA, &WorkedBitsB, &WorkedInsert})},
    };
    for (const auto& [name, bytes] : steps) {
        WriteSeed(root / "delta_step", name, bytes);
    }
    return 0;
}
