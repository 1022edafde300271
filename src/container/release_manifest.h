// The release manifest: what the new release is, file by file, and what each old release the patch
// was made from held that the new one no longer has. It travels in the extension area, the bytes in
// front of the PatchHeader that a version-2 integrity record claims and its checksum covers; every
// other applier of the format never reads those bytes, so a container with a manifest stays
// readable by all of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A file of the new release. Names are container names: "\" between directories, relative to the
// tree (for a single-file patch, the one file's name as its entry gives it).
struct ManifestFile {
    std::string Name;
    std::int64_t Size = 0;
    std::uint32_t Checksum = 0;  // the file checksum of the whole file, no window left out
    bool Executable = false;
};

// A file an old release held that the new release has no longer.
struct GoneFile {
    std::string Name;
    std::int64_t Size = 0;
    std::uint32_t Checksum = 0;
};

struct OldReleaseRecord {
    std::vector<GoneFile> Gone;
};

struct ReleaseManifest {
    std::vector<ManifestFile> Files;            // every file of the new release
    std::vector<std::string> EmptyDirectories;  // every empty directory of the new release
    std::vector<OldReleaseRecord> OldReleases;  // one per old release the maker was given
};

// The manifest of the loaded patch; ManifestLoaded is false for a container without one, which is
// then applied exactly as a container of the format always was.
extern ReleaseManifest LoadedManifest;
extern bool ManifestLoaded;

// The manifest as the extension area holds it.
std::string EncodeReleaseManifest(const ReleaseManifest& manifest);
// True, with the manifest, when the area is a well-formed manifest whose counts, lengths and names
// are all within bounds; false for anything else, which the caller refuses as a damaged patch.
bool DecodeReleaseManifest(const std::uint8_t* area, std::int64_t length,
                           ReleaseManifest& manifest);
