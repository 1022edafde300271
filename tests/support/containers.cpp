// Containers for tests.
#include "support/containers.h"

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
