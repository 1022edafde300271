// Containers for tests.
#include "support/containers.h"

ContainerWriter BeginContainer(const ContainerSpec& spec) {
    ContainerWriter out;
    PatchHeader header = MakePatchHeader(spec.patchMode, spec.headerFlags,
                                         static_cast<std::uint16_t>(spec.infoText.size()));
    header.FormatVersion = spec.formatVersion;
    WritePatchHeader(out, header);
    WriteBytes(out, spec.infoText.data(), spec.infoText.size());
    WriteShortString(out, spec.backupDirName);
    if (spec.headerFlags & HeaderFlagRegistry) {
        WriteShortString(out, spec.registryKeyPath);
        WriteShortString(out, spec.registryValueName);
    }
    return out;
}

std::vector<std::uint8_t> SingleFileContainer(const ContainerSpec& spec) {
    ContainerWriter out = BeginContainer(spec);
    // An empty new file: its checksum is the start value.
    WriteFileEntryHeader(out, FileEntryHeader{0xFFFFFFFF, 0, 0, 0, 0});
    WritePatchTrailer(out);
    return out.bytes;
}
