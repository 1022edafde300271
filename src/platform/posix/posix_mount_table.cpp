// The mount table. A mount point is a directory that the table lists: file systems are told apart
// by where they are mounted, not by device numbers, which a btrfs subvolume has of its own
// without being mounted and a bind mount shares with the tree it shows again.
#include "platform/posix/posix_mount_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform {

const char* MountTablePath = "/proc/self/mountinfo";

namespace {

// The table writes a space, a tab, a line break and a backslash inside a field as \ and three
// octal digits.
std::string UnescapedField(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

std::vector<std::string_view> FieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        if (end > start) {
            fields.push_back(line.substr(start, end - start));
        }
        start = end + 1;
    }
    return fields;
}

// "id parent major:minor root mountpoint options [optional fields...] - type source options"
bool ParseMountLine(std::string_view line, MountRecord& record) {
    const std::vector<std::string_view> fields = FieldsOf(line);
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") {
        ++separator;
    }
    if (separator + 1 >= fields.size()) {
        return false;
    }
    record.Device = std::string(fields[2]);
    record.Root = UnescapedField(fields[3]);
    record.MountPoint = UnescapedField(fields[4]);
    record.Type = UnescapedField(fields[separator + 1]);
    return true;
}

// A mount point as its parent directory's identity and its own name, so that a listing knows its
// mount points from its own status, whatever path it was opened by.
struct MountPointName {
    dev_t ParentDevice;
    ino_t ParentInode;
    std::string Name;
};

struct LoadedMountPoints {
    bool Loaded = false;
    std::string TablePath;
    pid_t Process = 0;
    std::vector<MountPointName> Names;
};
LoadedMountPoints Loaded;

void LoadMountPoints(pid_t process) {
    Loaded.Loaded = true;
    Loaded.TablePath = MountTablePath;
    Loaded.Process = process;
    Loaded.Names.clear();
    for (const MountRecord& record : ReadMountTable(MountTablePath)) {
        const std::size_t slash = record.MountPoint.find_last_of('/');
        if (slash == std::string::npos || slash + 1 == record.MountPoint.size()) {
            continue;  // the root directory, which no listing holds
        }
        const std::string parent = slash == 0 ? "/" : record.MountPoint.substr(0, slash);
        struct stat status;
        if (fstatat(AT_FDCWD, parent.c_str(), &status, AT_NO_AUTOMOUNT) != 0) {
            continue;
        }
        Loaded.Names.push_back({status.st_dev, status.st_ino, record.MountPoint.substr(slash + 1)});
    }
}

}  // namespace

std::vector<MountRecord> ReadMountTable(const char* tablePath) {
    std::vector<MountRecord> records;
    FILE* table = std::fopen(tablePath, "re");
    if (table == nullptr) {
        return records;
    }
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    while ((length = getline(&line, &capacity, table)) > 0) {
        std::string_view text(line, static_cast<std::size_t>(length));
        if (text.back() == '\n') {
            text.remove_suffix(1);
        }
        MountRecord record;
        if (ParseMountLine(text, record)) {
            records.push_back(record);
        }
    }
    std::free(line);
    std::fclose(table);
    return records;
}

void RefreshMountPoints() {
    // A forked child may have mounts of its own; the run itself never changes its mounts.
    const pid_t process = getpid();
    if (!Loaded.Loaded || Loaded.TablePath != MountTablePath || Loaded.Process != process) {
        LoadMountPoints(process);
    }
}

bool HasMountPointsIn(dev_t device, ino_t inode) {
    return std::any_of(Loaded.Names.begin(), Loaded.Names.end(), [&](const MountPointName& point) {
        return point.ParentDevice == device && point.ParentInode == inode;
    });
}

bool IsMountPointIn(dev_t device, ino_t inode, const std::string& name) {
    return std::any_of(Loaded.Names.begin(), Loaded.Names.end(), [&](const MountPointName& point) {
        return point.ParentDevice == device && point.ParentInode == inode && point.Name == name;
    });
}

}  // namespace platform
