// The release manifest: what the new release is, file by file, and what each old release the patch
// was made from held that the new one no longer has. It travels in the extension area, the bytes in
// front of the PatchHeader that a version-2 integrity record claims and its checksum covers; every
// other applier of the format never reads those bytes, so a container with a manifest stays
// readable by all of them.
//
// The area's layout (little-endian; a name is one u8 length, 1 to 255, then its bytes):
//   8 bytes   ManifestTag
//   1 byte    ManifestLayoutVersion
//   u32       file count, then for each file: name, u32 size, u32 checksum, u8 flags
//             (ManifestFlagExecutable; every other bit zero)
//   u32       empty directory count, then for each directory: name
//   u32       old release count, then for each old release: u32 gone count, then for each gone
//             file: name, u32 size, u32 checksum
// Nothing follows the last old release. Names are container names held to canonical form: relative,
// "\" between directories and never "/", no empty, "." or ".." component, nothing this system's
// names may not hold. Files, empty directories and each old release's gone files are each sorted
// by name in byte order, with no name twice, so that a name can be looked up and one name means one
// file; no name lies below a new file or an empty directory, and no gone file is a new file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::uint8_t ManifestTag[8] = {'M', 'n', 'd', 'x', 'R', 'e', 'l', 0x1A};
inline constexpr std::uint8_t ManifestLayoutVersion = 1;
inline constexpr std::uint8_t ManifestFlagExecutable = 0x01;
// Bounds the applier holds every area to, whatever its integrity record claims: 64 MiB in all,
// and no list longer than a million names.
inline constexpr std::int64_t LargestManifestLength = std::int64_t{64} << 20;
inline constexpr std::uint32_t LargestManifestCount = 1000000;

// A file of the new release. Names are container names: "\" between directories, relative to the
// tree (for a single-file patch, the new file's own name, the last component of its path).
struct ManifestFile {
    std::string Name;
    std::int64_t Size = 0;
    std::uint32_t Checksum = 0;  // the file checksum of the whole file, no window left out
    bool Executable = false;

    bool operator==(const ManifestFile&) const = default;
};

// A file an old release held that the new release has no longer.
struct GoneFile {
    std::string Name;
    std::int64_t Size = 0;
    std::uint32_t Checksum = 0;

    bool operator==(const GoneFile&) const = default;
};

struct OldReleaseRecord {
    std::vector<GoneFile> Gone;

    bool operator==(const OldReleaseRecord&) const = default;
};

struct ReleaseManifest {
    std::vector<ManifestFile> Files;            // every file of the new release
    std::vector<std::string> EmptyDirectories;  // every empty directory of the new release
    std::vector<OldReleaseRecord> OldReleases;  // one per old release the maker was given

    bool operator==(const ReleaseManifest&) const = default;
};

// The manifest of the loaded patch; ManifestLoaded is false for a container without one, which is
// then applied exactly as a container of the format always was.
extern ReleaseManifest LoadedManifest;
extern bool ManifestLoaded;

// The manifest as the extension area holds it, its lists in the order given: nothing is sorted or
// checked, so that a test can write any malformed area. The maker sorts its lists first.
std::string EncodeReleaseManifest(const ReleaseManifest& manifest);
// True, with the manifest, when the area is a well-formed manifest whose counts, lengths and names
// are all within bounds; false for anything else, which the caller refuses as a damaged patch.
bool DecodeReleaseManifest(const std::uint8_t* area, std::int64_t length,
                           ReleaseManifest& manifest);
