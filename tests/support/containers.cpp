// Containers for tests.
#include "support/containers.h"

#include <span>

#include "maker/delta_encoder.h"
#include "maker/delta_stream_writer.h"
#include "support/test_support.h"

ContainerWriter BeginContainer(const ContainerFields& fields) {
    ContainerWriter out;
    PatchHeader header = MakePatchHeader(fields.patchMode, fields.headerFlags,
                                         static_cast<std::uint16_t>(fields.infoText.size()));
    header.FormatVersion = fields.formatVersion;
    WritePatchHeader(out, header);
    WriteBytes(out, fields.infoText.data(), fields.infoText.size());
    WriteShortString(out, fields.backupDirName);
    if (fields.headerFlags & HeaderFlagRegistry) {
        WriteShortString(out, fields.registryKeyPath);
        WriteShortString(out, fields.registryValueName);
    }
    return out;
}

std::vector<std::uint8_t> SingleFileContainer(const ContainerFields& fields) {
    ContainerWriter out = BeginContainer(fields);
    // An empty new file: its checksum is the start value.
    WriteFileEntryHeader(out, FileEntryHeader{0xFFFFFFFF, 0, 0, 0, 0});
    WritePatchTrailer(out);
    return out.bytes;
}

OutputBomb MakeOutputBomb(int copies) {
    constexpr std::int32_t OldSize = 1000;
    constexpr std::int32_t NewSize = 16 << 20;  // enough for numbers of four bytes
    constexpr std::int64_t Longest = 0x7FFFFFFF;
    OutputBomb bomb;
    bomb.oldBytes = Pattern(OldSize, 31);
    DeltaStreamWriter streams;
    streams.addressRange = NewSize;
    PutNumber(streams, OldSize);  // the old file, from its start
    PutNumber(streams, 0);
    PutByte(streams, ControlStream, 0);  // tail length 0 for every copy
    for (int k = 0; k < copies; ++k) {
        // From the output's first byte, 1000 bytes before the end when the first such copy starts:
        // each copy repeats them.
        PutNumber(streams, Longest);
        PutNumber(streams, k == 0 ? 0 : -Longest);
    }
    ContainerWriter out = BeginContainer({});
    const std::span<const std::uint8_t> old(
        reinterpret_cast<const std::uint8_t*>(bomb.oldBytes.data()), bomb.oldBytes.size());
    WriteFileEntryHeader(out, FileEntryHeader{0x12345678, NewSize, 0, 1, 0});
    VersionRecord record;
    record.SourceChecksum = BytesChecksum(old, {});
    record.SourceSize = OldSize;
    for (int i = 0; i < DeltaStreamCount; ++i) {
        record.StreamLengths[i] = static_cast<std::int32_t>(streams.streams[i].size());
    }
    WriteVersionRecord(out, record);
    for (const std::vector<std::uint8_t>& stream : streams.streams) {
        WriteBytes(out, stream.data(), stream.size());
    }
    WritePatchTrailer(out);
    bomb.container = std::move(out.bytes);
    return bomb;
}
