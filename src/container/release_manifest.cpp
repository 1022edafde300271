// The release manifest's bytes: written as given, and read through a cursor that checks every
// count, length and name against the area before it is used.
#include "container/release_manifest.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "container/container_format.h"
#include "container/entry_names.h"

ReleaseManifest LoadedManifest;
bool ManifestLoaded = false;

namespace {

constexpr std::size_t LongestName = 255;
// Sizes are read as signed 32-bit numbers, as everywhere in a patch.
constexpr std::uint32_t LargestSize = 0x7FFFFFFF;
constexpr char NameSeparator = '\\';
// The fewest bytes each record can take, so that a count is compared with what the area can hold.
constexpr std::int64_t SmallestNameBytes = 2;
constexpr std::int64_t SmallestFileBytes = SmallestNameBytes + 4 + 4 + 1;
constexpr std::int64_t SmallestGoneBytes = SmallestNameBytes + 4 + 4;
constexpr std::int64_t SmallestOldReleaseBytes = 4;

void AppendU8(std::string& out, std::uint8_t value) {
    out.push_back(static_cast<char>(value));
}

void AppendU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        AppendU8(out, static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void AppendCount(std::string& out, std::size_t count) {
    AppendU32(out, static_cast<std::uint32_t>(count));
}

void AppendName(std::string& out, const std::string& name) {
    const std::size_t length = std::min(name.size(), LongestName);
    AppendU8(out, static_cast<std::uint8_t>(length));
    out.append(name, 0, length);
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

bool ReadSize(AreaCursor& cursor, std::int64_t& size) {
    std::uint32_t value = 0;
    if (!ReadU32(cursor, value) || value > LargestSize) {
        return false;
    }
    size = value;
    return true;
}

// A count of records of at least smallestRecord bytes each that the rest of the area can hold.
bool ReadCount(AreaCursor& cursor, std::int64_t smallestRecord, std::uint32_t& count) {
    return ReadU32(cursor, count) && count <= LargestManifestCount &&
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

bool ReadName(AreaCursor& cursor, std::string& name) {
    std::uint8_t length = 0;
    if (!ReadU8(cursor, length) || cursor.Remaining < length) {
        return false;
    }
    name.assign(reinterpret_cast<const char*>(cursor.At), length);
    cursor.At += length;
    cursor.Remaining -= length;
    return IsCanonicalName(name);
}

bool ReadFile(AreaCursor& cursor, ManifestFile& file) {
    std::uint8_t flags = 0;
    if (!ReadName(cursor, file.Name) || !ReadSize(cursor, file.Size) ||
        !ReadU32(cursor, file.Checksum) || !ReadU8(cursor, flags) ||
        (flags & ~ManifestFlagExecutable) != 0) {
        return false;
    }
    file.Executable = (flags & ManifestFlagExecutable) != 0;
    return true;
}

bool ReadGoneFile(AreaCursor& cursor, GoneFile& file) {
    return ReadName(cursor, file.Name) && ReadSize(cursor, file.Size) &&
           ReadU32(cursor, file.Checksum);
}

template <typename Record>
const std::string& NameOf(const Record& record) {
    return record.Name;
}

const std::string& NameOf(const std::string& name) {
    return name;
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

bool ReadManifest(AreaCursor& cursor, ReleaseManifest& manifest) {
    std::uint8_t tag[sizeof ManifestTag];
    for (std::uint8_t& byte : tag) {
        if (!ReadU8(cursor, byte)) {
            return false;
        }
    }
    std::uint8_t version = 0;
    if (std::memcmp(tag, ManifestTag, sizeof ManifestTag) != 0 || !ReadU8(cursor, version) ||
        version != ManifestLayoutVersion) {
        return false;
    }
    std::uint32_t count = 0;
    if (!ReadCount(cursor, SmallestFileBytes, count)) {
        return false;
    }
    manifest.Files.resize(count);
    for (ManifestFile& file : manifest.Files) {
        if (!ReadFile(cursor, file)) {
            return false;
        }
    }
    if (!ReadCount(cursor, SmallestNameBytes, count)) {
        return false;
    }
    manifest.EmptyDirectories.resize(count);
    for (std::string& directory : manifest.EmptyDirectories) {
        if (!ReadName(cursor, directory)) {
            return false;
        }
    }
    if (!ReadCount(cursor, SmallestOldReleaseBytes, count)) {
        return false;
    }
    manifest.OldReleases.resize(count);
    for (OldReleaseRecord& release : manifest.OldReleases) {
        if (!ReadCount(cursor, SmallestGoneBytes, count)) {
            return false;
        }
        release.Gone.resize(count);
        for (GoneFile& file : release.Gone) {
            if (!ReadGoneFile(cursor, file)) {
                return false;
            }
        }
    }
    return cursor.Remaining == 0 && NamesAreConsistent(manifest);
}

}  // namespace

std::string EncodeReleaseManifest(const ReleaseManifest& manifest) {
    std::string out(reinterpret_cast<const char*>(ManifestTag), sizeof ManifestTag);
    AppendU8(out, ManifestLayoutVersion);
    AppendCount(out, manifest.Files.size());
    for (const ManifestFile& file : manifest.Files) {
        AppendName(out, file.Name);
        AppendU32(out, static_cast<std::uint32_t>(file.Size));
        AppendU32(out, file.Checksum);
        AppendU8(out, file.Executable ? ManifestFlagExecutable : 0);
    }
    AppendCount(out, manifest.EmptyDirectories.size());
    for (const std::string& directory : manifest.EmptyDirectories) {
        AppendName(out, directory);
    }
    AppendCount(out, manifest.OldReleases.size());
    for (const OldReleaseRecord& release : manifest.OldReleases) {
        AppendCount(out, release.Gone.size());
        for (const GoneFile& file : release.Gone) {
            AppendName(out, file.Name);
            AppendU32(out, static_cast<std::uint32_t>(file.Size));
            AppendU32(out, file.Checksum);
        }
    }
    return out;
}

bool DecodeReleaseManifest(const std::uint8_t* area, std::int64_t length,
                           ReleaseManifest& manifest) {
    manifest = ReleaseManifest{};
    if (length < 0 || length > LargestManifestLength) {
        return false;
    }
    AreaCursor cursor{area, length};
    if (!ReadManifest(cursor, manifest)) {
        manifest = ReleaseManifest{};
        return false;
    }
    return true;
}
