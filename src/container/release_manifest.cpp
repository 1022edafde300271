// The release manifest's bytes: written as given, and read through a cursor that checks every
// count, length and name against the area before it is used.
#include "container/release_manifest.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "container/container_format.h"
#include "container/entry_names.h"
#include "container/manifest_decompression.h"

ReleaseManifest LoadedManifest;
bool ManifestLoaded = false;
bool LoadedManifestCompressed = false;
std::int64_t LoadedManifestPayloadLength = 0;

namespace {

constexpr std::size_t LongestName = 255;
// Sizes are read as signed 32-bit numbers, as everywhere in a patch.
constexpr std::uint32_t LargestSize = 0x7FFFFFFF;
constexpr char NameSeparator = '\\';
// The fewest bytes each record can take, so that a count is compared with what the payload can
// hold: a name's shared length and rest length, a size's one byte, a flag byte, a checksum.
constexpr std::int64_t SmallestNameBytes = 2;
constexpr std::int64_t SmallestFileBytes = SmallestNameBytes + 1 + 1 + 4;
constexpr std::int64_t SmallestGoneBytes = SmallestNameBytes + 1 + 4;
constexpr std::int64_t SmallestOldReleaseBytes = 1;
// A variable-length number: 7 bits a byte, low bits first; no 32-bit value needs more than 5.
constexpr std::uint8_t MoreBytesBit = 0x80;
constexpr std::uint8_t NumberBits = 0x7F;
constexpr int NumberBitsPerByte = 7;
constexpr int LongestNumberBytes = 5;

template <typename Record>
const std::string& NameOf(const Record& record) {
    return record.Name;
}

const std::string& NameOf(const std::string& name) {
    return name;
}

void AppendU8(std::string& out, std::uint8_t value) {
    out.push_back(static_cast<char>(value));
}

void AppendU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        AppendU8(out, static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void AppendNumber(std::string& out, std::uint32_t value) {
    while (value >= MoreBytesBit) {
        AppendU8(out, static_cast<std::uint8_t>(value | MoreBytesBit));
        value >>= NumberBitsPerByte;
    }
    AppendU8(out, static_cast<std::uint8_t>(value));
}

void AppendCount(std::string& out, std::size_t count) {
    AppendNumber(out, static_cast<std::uint32_t>(count));
}

// How many leading bytes each name shares with the one before it, each name cut to what the area
// can hold: a name above 255 bytes is cut to its first 255, which the maker's reading back shows.
template <typename Record>
std::vector<std::size_t> SharedLengths(const std::vector<Record>& records) {
    std::vector<std::size_t> shared;
    std::string_view previous;
    for (const Record& record : records) {
        const std::string_view name = std::string_view(NameOf(record)).substr(0, LongestName);
        shared.push_back(static_cast<std::size_t>(
            std::mismatch(name.begin(), name.end(), previous.begin(), previous.end()).first -
            name.begin()));
        previous = name;
    }
    return shared;
}

// The names' two columns: every shared length, then every rest.
template <typename Record>
void AppendNames(std::string& out, const std::vector<Record>& records) {
    const std::vector<std::size_t> shared = SharedLengths(records);
    for (const std::size_t length : shared) {
        AppendU8(out, static_cast<std::uint8_t>(length));
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string_view name = std::string_view(NameOf(records[i])).substr(0, LongestName);
        AppendU8(out, static_cast<std::uint8_t>(name.size() - shared[i]));
        out.append(name.substr(shared[i]));
    }
}

template <typename Record>
void AppendSizes(std::string& out, const std::vector<Record>& records) {
    for (const Record& record : records) {
        AppendNumber(out, static_cast<std::uint32_t>(record.Size));
    }
}

template <typename Record>
void AppendChecksums(std::string& out, const std::vector<Record>& records) {
    for (const Record& record : records) {
        AppendU32(out, record.Checksum);
    }
}

// The area still to be read. Every read compares what it needs with what remains, so that no
// position can run past the end and no sum can wrap.
struct AreaCursor {
    const std::uint8_t* At = nullptr;
    std::int64_t Remaining = 0;
};

bool ReadU8(AreaCursor& cursor, std::uint8_t& value) {
    if (cursor.Remaining < 1) {
        return false;
    }
    value = *cursor.At;
    ++cursor.At;
    --cursor.Remaining;
    return true;
}

bool ReadU32(AreaCursor& cursor, std::uint32_t& value) {
    if (cursor.Remaining < 4) {
        return false;
    }
    value = LoadU32(cursor.At);
    cursor.At += 4;
    cursor.Remaining -= 4;
    return true;
}

// A variable-length number of at most 32 bits, in its one shortest form.
bool ReadNumber(AreaCursor& cursor, std::uint32_t& value) {
    std::uint64_t number = 0;
    for (int i = 0; i < LongestNumberBytes; ++i) {
        std::uint8_t byte = 0;
        if (!ReadU8(cursor, byte)) {
            return false;
        }
        number |= std::uint64_t{static_cast<std::uint8_t>(byte & NumberBits)}
                  << (NumberBitsPerByte * i);
        if ((byte & MoreBytesBit) == 0) {
            const bool needless = i > 0 && byte == 0;
            value = static_cast<std::uint32_t>(number);
            return !needless && number <= UINT32_MAX;
        }
    }
    return false;
}

bool ReadSize(AreaCursor& cursor, std::int64_t& size) {
    std::uint32_t value = 0;
    if (!ReadNumber(cursor, value) || value > LargestSize) {
        return false;
    }
    size = value;
    return true;
}

// A count of records of at least smallestRecord bytes each that the rest of the payload can hold.
bool ReadCount(AreaCursor& cursor, std::int64_t smallestRecord, std::uint32_t& count) {
    return ReadNumber(cursor, count) && count <= LargestManifestCount &&
           count <= cursor.Remaining / smallestRecord;
}

// A name in canonical container form: each component non-empty, neither "." nor "..", separated by
// "\" alone; relative and free of what this system's names may not hold.
bool IsCanonicalName(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || !NameStaysInside(name) ||
        NameHoldsForbiddenCharacter(name)) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(name.find(NameSeparator, start), name.size());
        const std::string_view component(name.data() + start, end - start);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        if (end == name.size()) {
            return true;
        }
        start = end + 1;
    }
}

std::string& NameOf(std::string& name) {
    return name;
}

template <typename Record>
std::string& NameOf(Record& record) {
    return record.Name;
}

// The two name columns of a list whose records are there already: each name is the previous one's
// shared beginning and its own rest, 1 to 255 bytes in all, in canonical form.
template <typename Record>
bool ReadNames(AreaCursor& cursor, std::vector<Record>& records) {
    std::vector<std::uint8_t> shared(records.size());
    for (std::uint8_t& length : shared) {
        if (!ReadU8(cursor, length)) {
            return false;
        }
    }
    std::string_view previous;
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::uint8_t rest = 0;
        if (!ReadU8(cursor, rest) || shared[i] > previous.size() ||
            std::size_t{shared[i]} + rest > LongestName || cursor.Remaining < rest) {
            return false;
        }
        std::string& name = NameOf(records[i]);
        name.assign(previous.substr(0, shared[i]));
        name.append(reinterpret_cast<const char*>(cursor.At), rest);
        cursor.At += rest;
        cursor.Remaining -= rest;
        if (!IsCanonicalName(name)) {
            return false;
        }
        previous = name;
    }
    return true;
}

template <typename Record>
bool ReadSizes(AreaCursor& cursor, std::vector<Record>& records) {
    return std::all_of(records.begin(), records.end(),
                       [&cursor](Record& record) { return ReadSize(cursor, record.Size); });
}

template <typename Record>
bool ReadChecksums(AreaCursor& cursor, std::vector<Record>& records) {
    return std::all_of(records.begin(), records.end(),
                       [&cursor](Record& record) { return ReadU32(cursor, record.Checksum); });
}

bool ReadFlags(AreaCursor& cursor, std::vector<ManifestFile>& files) {
    return std::all_of(files.begin(), files.end(), [&cursor](ManifestFile& file) {
        std::uint8_t flags = 0;
        if (!ReadU8(cursor, flags) || (flags & ~ManifestFlagExecutable) != 0) {
            return false;
        }
        file.Executable = (flags & ManifestFlagExecutable) != 0;
        return true;
    });
}

// Each name after the one before it in byte order: sorted, and no name twice.
template <typename Record>
bool StrictlySorted(const std::vector<Record>& records) {
    return std::adjacent_find(records.begin(), records.end(), [](const Record& a, const Record& b) {
               return NameOf(a) >= NameOf(b);
           }) == records.end();
}

template <typename Record>
bool HoldsName(const std::vector<Record>& sorted, const std::string& name) {
    const auto at = std::lower_bound(
        sorted.begin(), sorted.end(), name,
        [](const Record& record, const std::string& wanted) { return NameOf(record) < wanted; });
    return at != sorted.end() && NameOf(*at) == name;
}

// Whether a name of the sorted list lies below the directory of this name. The names below it
// start with name + "\", and among themselves sort together.
template <typename Record>
bool HoldsNameBelow(const std::vector<Record>& sorted, const std::string& name) {
    const std::string prefix = name + NameSeparator;
    const auto at = std::lower_bound(
        sorted.begin(), sorted.end(), prefix,
        [](const Record& record, const std::string& wanted) { return NameOf(record) < wanted; });
    return at != sorted.end() && NameOf(*at).compare(0, prefix.size(), prefix) == 0;
}

// A new file or an empty directory is a leaf of the new tree: nothing of it lies below one.
bool NamesAreConsistent(const ReleaseManifest& manifest) {
    if (!StrictlySorted(manifest.Files) || !StrictlySorted(manifest.EmptyDirectories)) {
        return false;
    }
    for (const ManifestFile& file : manifest.Files) {
        if (HoldsNameBelow(manifest.Files, file.Name) ||
            HoldsNameBelow(manifest.EmptyDirectories, file.Name) ||
            HoldsName(manifest.EmptyDirectories, file.Name)) {
            return false;
        }
    }
    for (const std::string& directory : manifest.EmptyDirectories) {
        if (HoldsNameBelow(manifest.Files, directory) ||
            HoldsNameBelow(manifest.EmptyDirectories, directory)) {
            return false;
        }
    }
    for (const OldReleaseRecord& release : manifest.OldReleases) {
        if (!StrictlySorted(release.Gone)) {
            return false;
        }
        for (const GoneFile& file : release.Gone) {
            if (HoldsName(manifest.Files, file.Name)) {
                return false;
            }
        }
    }
    return true;
}

bool ReadPayload(AreaCursor& cursor, ReleaseManifest& manifest) {
    std::uint32_t count = 0;
    if (!ReadCount(cursor, SmallestFileBytes, count)) {
        return false;
    }
    manifest.Files.resize(count);
    if (!ReadNames(cursor, manifest.Files) || !ReadSizes(cursor, manifest.Files) ||
        !ReadFlags(cursor, manifest.Files) || !ReadChecksums(cursor, manifest.Files) ||
        !ReadCount(cursor, SmallestNameBytes, count)) {
        return false;
    }
    manifest.EmptyDirectories.resize(count);
    if (!ReadNames(cursor, manifest.EmptyDirectories) ||
        !ReadCount(cursor, SmallestOldReleaseBytes, count)) {
        return false;
    }
    manifest.OldReleases.resize(count);
    for (OldReleaseRecord& release : manifest.OldReleases) {
        if (!ReadCount(cursor, SmallestGoneBytes, count)) {
            return false;
        }
        release.Gone.resize(count);
        if (!ReadNames(cursor, release.Gone) || !ReadSizes(cursor, release.Gone) ||
            !ReadChecksums(cursor, release.Gone)) {
            return false;
        }
    }
    return cursor.Remaining == 0 && NamesAreConsistent(manifest);
}

// The area's preamble names this layout, a known method and a decoded length within the bound.
bool ReadPreamble(const std::uint8_t* area, std::int64_t length, ManifestPayloadMethod& method,
                  std::int64_t& decodedLength) {
    if (length < ManifestPreambleLength ||
        std::memcmp(area, ManifestTag, sizeof ManifestTag) != 0 ||
        area[sizeof ManifestTag] != ManifestLayoutVersion ||
        (area[ManifestMethodAt] != ManifestPayloadStored &&
         area[ManifestMethodAt] != ManifestPayloadZstd)) {
        return false;
    }
    method = static_cast<ManifestPayloadMethod>(area[ManifestMethodAt]);
    decodedLength = LoadU32(area + ManifestDecodedLengthAt);
    return decodedLength <= LargestManifestLength;
}

bool ReadArea(const std::uint8_t* area, std::int64_t length, ReleaseManifest& manifest) {
    ManifestPayloadMethod method = ManifestPayloadStored;
    std::int64_t decodedLength = 0;
    if (!ReadPreamble(area, length, method, decodedLength)) {
        return false;
    }
    const std::uint8_t* stored = area + ManifestPreambleLength;
    const std::int64_t storedLength = length - ManifestPreambleLength;
    if (method == ManifestPayloadStored) {
        AreaCursor cursor{stored, storedLength};
        return storedLength == decodedLength && ReadPayload(cursor, manifest);
    }
    std::string payload;
    if (!DecompressManifestPayload(stored, storedLength, decodedLength, payload)) {
        return false;
    }
    AreaCursor cursor{reinterpret_cast<const std::uint8_t*>(payload.data()),
                      static_cast<std::int64_t>(payload.size())};
    return ReadPayload(cursor, manifest);
}

}  // namespace

std::string EncodeManifestPayload(const ReleaseManifest& manifest) {
    std::string out;
    AppendCount(out, manifest.Files.size());
    AppendNames(out, manifest.Files);
    AppendSizes(out, manifest.Files);
    for (const ManifestFile& file : manifest.Files) {
        AppendU8(out, file.Executable ? ManifestFlagExecutable : 0);
    }
    AppendChecksums(out, manifest.Files);
    AppendCount(out, manifest.EmptyDirectories.size());
    AppendNames(out, manifest.EmptyDirectories);
    AppendCount(out, manifest.OldReleases.size());
    for (const OldReleaseRecord& release : manifest.OldReleases) {
        AppendCount(out, release.Gone.size());
        AppendNames(out, release.Gone);
        AppendSizes(out, release.Gone);
        AppendChecksums(out, release.Gone);
    }
    return out;
}

std::string WrapManifestPayload(const std::string& stored, ManifestPayloadMethod method,
                                std::uint32_t decodedLength) {
    std::string out(reinterpret_cast<const char*>(ManifestTag), sizeof ManifestTag);
    AppendU8(out, ManifestLayoutVersion);
    AppendU8(out, method);
    AppendU32(out, decodedLength);
    return out + stored;
}

std::string EncodeReleaseManifest(const ReleaseManifest& manifest) {
    const std::string payload = EncodeManifestPayload(manifest);
    return WrapManifestPayload(payload, ManifestPayloadStored,
                               static_cast<std::uint32_t>(payload.size()));
}

bool ManifestAreaIsCompressed(const std::uint8_t* area, std::int64_t length) {
    return length > ManifestMethodAt && std::memcmp(area, ManifestTag, sizeof ManifestTag) == 0 &&
           area[sizeof ManifestTag] == ManifestLayoutVersion &&
           area[ManifestMethodAt] == ManifestPayloadZstd;
}

bool DecodeReleaseManifest(const std::uint8_t* area, std::int64_t length,
                           ReleaseManifest& manifest) {
    manifest = ReleaseManifest{};
    if (length < 0 || length > LargestManifestLength) {
        return false;
    }
    if (!ReadArea(area, length, manifest)) {
        manifest = ReleaseManifest{};
        return false;
    }
    return true;
}
