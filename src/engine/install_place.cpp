// Where an entry's file goes: the name settled once below the target directory, and the check that
// the apply pass can write there and keep what it replaces.
#include "engine/install_place.h"

#include <cstdint>
#include <unordered_map>

#include "filesupport/paths.h"
#include "platform/platform.h"
#include "platform/tree_names.h"
#include "state/run_state.h"

namespace {

enum class EarlierUse { None, File, Directory };

// The names earlier entries of the walk use, in the form this system compares them, spelt as the
// places were resolved. The case lookup finds a name missing on disk at an earlier entry's name of
// another ASCII case once that exists, when it is the only one: NamesByCase counts the names of
// each lowered form, and points at the last one's record, which stays where it is.
using EarlierNameMap = std::unordered_map<std::string, EarlierUse>;
EarlierNameMap EarlierNames;
struct NamesOfOneCase {
    std::int32_t Count = 0;
    const EarlierNameMap::value_type* Last = nullptr;
};
std::unordered_map<std::string, NamesOfOneCase> NamesByCase;

void RecordUse(const std::string& name, EarlierUse use) {
    const std::string comparable = platform::ComparableTreeName(name);
    const auto [record, added] = EarlierNames.emplace(comparable, use);
    if (added) {
        NamesOfOneCase& names = NamesByCase[platform::AsciiLowerCase(comparable)];
        ++names.Count;
        names.Last = &*record;
    }
}

// What earlier entries make of the name below the root: the exact name, or the only one of another
// case where nothing on disk has the name in any case.
EarlierUse EarlierUseOf(const std::string& root, const std::string& name) {
    const std::string comparable = platform::ComparableTreeName(name);
    const auto exact = EarlierNames.find(comparable);
    if (exact != EarlierNames.end()) {
        return exact->second;
    }
    const auto byCase = NamesByCase.find(platform::AsciiLowerCase(comparable));
    if (byCase == NamesByCase.end() || byCase->second.Count != 1 ||
        platform::KindOfTreeName(root, name) != platform::PathKind::Missing) {
        return EarlierUse::None;
    }
    return byCase->second.Last->second;
}

// True when an earlier entry leaves a file where a directory on the way to the name is needed.
bool EarlierFileOnTheWay(const std::string& root, const std::string& name) {
    for (std::string directory = DirectoryOfName(name); !directory.empty();
         directory = DirectoryOfName(directory)) {
        if (EarlierUseOf(root, directory) == EarlierUse::File) {
            return true;
        }
    }
    return false;
}

// Records every directory on the way to the name as needed.
void RecordDirectoriesOf(const std::string& name) {
    for (std::string directory = DirectoryOfName(name); !directory.empty();
         directory = DirectoryOfName(directory)) {
        RecordUse(directory, EarlierUse::Directory);
    }
}

}  // namespace

std::string BackupNameOf(const InstallPlace& place) {
    return platform::JoinTreeNames(Run.BackupDirName, place.Name);
}

InstallPlace FindInstallPlace(Backups backups) {
    InstallPlace place;
    place.KeepsBackup = backups == Backups::Kept;
    std::string name = Run.CurrentName;
    if (Run.DirectoryPatch) {
        place.Root = Run.TargetPath;
    } else {
        place.Root = DirectoryOfFile(Run.TargetPath);
        name = LastComponentOf(Run.TargetPath);
    }
    platform::PathKind kind;
    place.Reachable = platform::ResolveTreeName(place.Root, name, place.Name, kind);
    place.Missing = kind == platform::PathKind::Missing;
    // A name that ends with a separator, or has no component at all, names no file: the place
    // stays empty, which no check passes.
    if (name.empty() || name.back() == platform::PathSeparator) {
        place.Name.clear();
    }
    if (place.Reachable && !place.Name.empty() &&
        EarlierUseOf(place.Root, place.Name) == EarlierUse::File) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    return place;
}

void ForgetEarlierPlaces() {
    EarlierNames.clear();
    NamesByCase.clear();
}

void RecordPlace(const InstallPlace& place, PlaceUse use) {
    if (!place.Reachable || place.Name.empty()) {
        return;
    }
    // Asked before the name is recorded: only a file that stands there now is replaced.
    const bool replacesFile =
        use == PlaceUse::ReplacesFile &&
        platform::KindOfTreeName(place.Root, place.Name) == platform::PathKind::File;
    RecordDirectoriesOf(place.Name);
    RecordUse(place.Name, EarlierUse::File);
    if (replacesFile) {
        RecordDirectoriesOf(BackupNameOf(place));
    }
}

PlaceProblem CheckInstallPlace(const InstallPlace& place) {
    if (!place.Reachable) {
        return PlaceProblem::InTheWay;
    }
    if (place.Name.empty()) {
        return PlaceProblem::NotWritable;
    }
    const platform::PathKind kind = platform::KindOfTreeName(place.Root, place.Name);
    if (kind == platform::PathKind::Directory ||
        EarlierUseOf(place.Root, place.Name) == EarlierUse::Directory ||
        EarlierFileOnTheWay(place.Root, place.Name) ||
        !platform::TreeDirectoryIsWritable(place.Root, DirectoryOfName(place.Name))) {
        return PlaceProblem::NotWritable;
    }
    if (place.KeepsBackup && kind == platform::PathKind::File) {
        const std::string backupName = BackupNameOf(place);
        std::string resolved;
        if (!platform::ResolveTreeName(place.Root, backupName, resolved)) {
            return PlaceProblem::InTheWay;
        }
        if (EarlierFileOnTheWay(place.Root, backupName) ||
            !platform::TreeDirectoryIsWritable(place.Root, DirectoryOfName(backupName))) {
            return PlaceProblem::NoBackup;
        }
    }
    return PlaceProblem::None;
}

void ReportPlaceProblem(PlaceProblem problem, MessageId writeFailure) {
    if (problem == PlaceProblem::InTheWay) {
        FatalText(ExpandMessage(LinkInTheWayText));
    }
    FatalMessage(problem == PlaceProblem::NoBackup ? MessageId::BackupDenied : writeFailure);
}

bool PlaceTakesFile(const InstallPlace& place, MessageId writeFailure, bool quiet) {
    const PlaceProblem problem = CheckInstallPlace(place);
    if (problem != PlaceProblem::None && !quiet) {
        ReportPlaceProblem(problem, writeFailure);
    }
    return problem == PlaceProblem::None;
}
