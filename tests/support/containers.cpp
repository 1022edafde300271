// Containers for tests.
#include "support/containers.h"

#include "filesupport/checksum.h"
#include "maker/delta_encoder.h"
#include "maker/delta_stream_writer.h"
#include "support/test_support.h"

// Builds containers for tests from records or raw bytes. SingleFileRecords supplies minimal
// records, which MakeOutputBomb extends with one version and its delta streams before writing the
// container. The sealing functions lay out all the bytes first and compute the checksum last,
// because the integrity record that holds it sits inside those same bytes.
ContainerRecords SingleFileRecords(const std::string& infoText) {
    ContainerRecords records;
    records.Header = MakePatchHeader(1, 0, static_cast<std::uint16_t>(infoText.size()));
    records.InfoText = infoText;
    EntryRecords entry;
    entry.Header.NewChecksum = 0xFFFFFFFF;  // the checksum of an empty file: the start value
    records.Entries = {entry};
    return records;
}

OutputBomb MakeOutputBomb(int copies) {
    constexpr std::int32_t OldSize = 1000;
    constexpr std::int32_t NewSize = 16 << 20;  // enough for numbers of four bytes
    constexpr std::int64_t Longest = 0x7FFFFFFF;
    OutputBomb bomb;
    bomb.OldBytes = Pattern(OldSize, 31);
    DeltaStreamWriter streams;
    streams.AddressRange = NewSize;
    PutNumber(streams, OldSize);  // the old file, from its start
    PutNumber(streams, 0);
    PutByte(streams, ControlStream, 0);  // tail length 0 for every copy
    for (int k = 0; k < copies; ++k) {
        // From the output's first byte, 1000 bytes before the end when the first such copy starts:
        // each copy repeats them.
        PutNumber(streams, Longest);
        // The second number counts from where the previous copy stopped reading: 0 goes on right
        // after the old file, and -2147483647 takes back exactly what the previous copy advanced.
        PutNumber(streams, k == 0 ? 0 : -Longest);
    }
    ContainerRecords records = SingleFileRecords();
    EntryRecords& entry = records.Entries[0];
    entry.Header = FileEntryHeader{0x12345678, NewSize, 0, 1, 0};
    VersionRecords version;
    // Taken from the real old bytes, so that OldBytes match this version and its delta is the one
    // used.
    version.Record.SourceChecksum = BytesChecksum(BytesOf(bomb.OldBytes), {});
    version.Record.SourceSize = OldSize;
    for (int i = 0; i < DeltaStreamCount; ++i) {
        version.Record.StreamLengths[i] = static_cast<std::int32_t>(streams.Streams[i].size());
        version.Streams[i] = streams.Streams[i];
    }
    entry.Versions = {version};
    bomb.Container = WriteContainer(records);
    return bomb;
}

// The container must hold at least a header and a trailer, or the two iterators cross.
std::vector<std::uint8_t> ContainerBody(const std::vector<std::uint8_t>& container) {
    return {container.begin() + PatchHeaderSize, container.end() - PatchTrailerSize};
}

std::vector<std::uint8_t> SealStoredBody(PatchHeader header,
                                         const std::vector<std::uint8_t>& storedBody,
                                         IntegrityRecord record) {
    if (record.Method == BodyZstdFrame) {
        header.HeaderFlags |= HeaderFlagCompression;
    }
    ContainerWriter out;
    WritePatchHeader(out, header);
    WriteBytes(out, storedBody.data(), storedBody.size());
    WritePatchTrailer(out);
    // Nothing but the record's own block may change after this line, or the checksum no longer
    // fits.
    record.ContainerChecksum =
        BytesChecksum(std::span<const std::uint8_t>(out.Bytes), IntegrityRecordWindow);
    WriteIntegrityRecord(out.Bytes.data() + OpaqueBlockOffset, record);
    return out.Bytes;
}

std::vector<std::uint8_t> SealWithExtensionArea(const std::vector<std::uint8_t>& container,
                                                const std::string& area,
                                                std::uint32_t claimedLength) {
    IntegrityRecord record;
    record.Version = StorageIntegrityRecordVersion;
    record.BodyLength =
        static_cast<std::uint32_t>(container.size() - PatchHeaderSize - PatchTrailerSize);
    // May differ from area.size(): the claim is stored as given.
    record.ExtensionLength = claimedLength;
    std::vector<std::uint8_t> sealed(area.begin(), area.end());
    sealed.insert(sealed.end(), container.begin(), container.end());
    // The area shifts the container, and the block with it: an area of 10 bytes puts it at 10 +
    // OpaqueBlockOffset.
    const auto blockAt = static_cast<std::int32_t>(area.size()) + OpaqueBlockOffset;
    record.ContainerChecksum = BufferChecksum(
        sealed.data(), static_cast<std::int64_t>(sealed.size()), blockAt, OpaqueBlockSize);
    // Overwrites the record the container brought along.
    WriteIntegrityRecord(sealed.data() + blockAt, record);
    return sealed;
}
