// The release manifest: what the new release is, file by file, and what each old release the patch
// was made from held that the new one no longer has. It travels in the extension area, the bytes in
// front of the PatchHeader that a version-2 integrity record claims and its checksum covers; every
// other applier of the format never reads those bytes, so a container with a manifest stays
// readable by all of them.
//
// The area's layout (little-endian):
//   8 bytes   ManifestTag
//   1 byte    ManifestLayoutVersion
//   1 byte    payload method: ManifestPayloadStored (the payload follows as it is) or
//             ManifestPayloadZstd (one zstd frame follows, which gives the payload)
//   u32       the payload's decoded length, at most LargestManifestLength
//   the payload, stored or as the frame, to the end of the area
// The payload holds its lists column by column, so that like bytes stand together and compress
// well. A count is a variable-length number (7 bits a byte, low bits first, the high bit set on
// every byte but the last, no needless last zero byte); so is a size. A list of names is two
// columns: every name's shared length (u8: how many leading bytes it shares with the name before
// it, 0 for the first), then every name's rest (u8 length, then its bytes); the whole name is 1 to
// 255 bytes.
//   count of files, their names, their sizes, their flags (u8 each: ManifestFlagExecutable, every
//     other bit zero), their checksums (u32 each)
//   count of empty directories, their names
//   count of old releases, then for each: count of gone files, their names, sizes, checksums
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
inline constexpr std::uint8_t ManifestLayoutVersion = 2;
enum ManifestPayloadMethod : std::uint8_t { ManifestPayloadStored = 0, ManifestPayloadZstd = 1 };
// The bytes in front of the payload: tag, version, method and decoded length.
inline constexpr std::int64_t ManifestMethodAt = sizeof ManifestTag + 1;
inline constexpr std::int64_t ManifestDecodedLengthAt = ManifestMethodAt + 1;
inline constexpr std::int64_t ManifestPreambleLength = ManifestDecodedLengthAt + 4;
inline constexpr std::uint8_t ManifestFlagExecutable = 0x01;
// Bounds the applier holds every area to, whatever its integrity record claims: 64 MiB in all,
// and no list longer than a million names.
inline constexpr std::int64_t LargestManifestLength = std::int64_t{64} << 20;
inline constexpr std::uint32_t LargestManifestCount = 1000000;
// The bound holds for the decoded payload too; its frame may ask for no larger window than that.
inline constexpr int LargestManifestWindowLog = 26;
static_assert(LargestManifestLength == std::int64_t{1} << LargestManifestWindowLog);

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
// How the loaded manifest's payload was stored, and its length decoded.
extern bool LoadedManifestCompressed;
extern std::int64_t LoadedManifestPayloadLength;

// The manifest's payload, its lists in the order given: nothing is sorted or checked, so that a
// test can write any malformed area. The maker sorts its lists first.
std::string EncodeManifestPayload(const ReleaseManifest& manifest);
// An area from its parts, as given: the payload as stored (the payload itself, or its frame), the
// method and the decoded length it declares.
std::string WrapManifestPayload(const std::string& stored, ManifestPayloadMethod method,
                                std::uint32_t decodedLength);
// The area that holds the manifest's payload stored as it is.
std::string EncodeReleaseManifest(const ReleaseManifest& manifest);
// True when the area says its payload is a zstd frame, whatever else it holds: a build without
// zstd refuses such an area as it refuses a compressed body.
bool ManifestAreaIsCompressed(const std::uint8_t* area, std::int64_t length);
// True, with the manifest, when the area is a well-formed manifest whose counts, lengths and names
// are all within bounds; false for anything else, which the caller refuses as a damaged patch. A
// compressed payload is decoded into a buffer of its declared length, which it must fill exactly;
// the decoder is given back before this returns. Memory: the area, the payload and the manifest.
bool DecodeReleaseManifest(const std::uint8_t* area, std::int64_t length,
                           ReleaseManifest& manifest);
