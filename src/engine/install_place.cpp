// Where an entry's file goes: the name settled once below the target directory, and the check that
// the apply pass can write there and keep what it replaces.
#include "engine/install_place.h"

#include "driver/run_state.h"
#include "filesupport/file_operations.h"
#include "platform/platform.h"

namespace {

constexpr MessageId BackupFailed = 31;

}  // namespace

std::string DirectoryOfName(const std::string& name) {
    const std::size_t last = name.rfind(platform::PathSeparator);
    return last == std::string::npos ? std::string() : name.substr(0, last);
}

std::string JoinNames(const std::string& directory, const std::string& name) {
    return directory.empty() ? name : directory + platform::PathSeparator + name;
}

std::string BackupNameOf(const InstallPlace& place) {
    return JoinNames(Run.BackupDirName, place.name);
}

InstallPlace FindInstallPlace(bool keepsBackup) {
    InstallPlace place;
    place.keepsBackup = keepsBackup;
    std::string name = Run.CurrentName;
    if (Run.DirectoryPatch) {
        place.root = Run.TargetPath;
    } else {
        place.root = DirectoryOfFile(Run.TargetPath);
        const std::size_t last = Run.TargetPath.rfind(platform::PathSeparator);
        name = last == std::string::npos ? Run.TargetPath : Run.TargetPath.substr(last + 1);
    }
    place.reachable = platform::ResolveTreeName(place.root, name, place.name);
    // A name that ends with a separator, or has no component at all, names no file: the place
    // stays empty, which no check passes.
    if (name.empty() || name.back() == platform::PathSeparator) {
        place.name.clear();
    }
    return place;
}

PlaceProblem CheckInstallPlace(const InstallPlace& place) {
    if (!place.reachable) {
        return PlaceProblem::InTheWay;
    }
    if (place.name.empty()) {
        return PlaceProblem::NotWritable;
    }
    const platform::PathKind kind = platform::KindOfTreeName(place.root, place.name);
    if (kind == platform::PathKind::Directory ||
        !platform::TreeDirectoryIsWritable(place.root, DirectoryOfName(place.name))) {
        return PlaceProblem::NotWritable;
    }
    if (place.keepsBackup && kind == platform::PathKind::File) {
        const std::string backupName = BackupNameOf(place);
        std::string resolved;
        if (!platform::ResolveTreeName(place.root, backupName, resolved)) {
            return PlaceProblem::InTheWay;
        }
        if (!platform::TreeDirectoryIsWritable(place.root, DirectoryOfName(backupName))) {
            return PlaceProblem::NoBackup;
        }
    }
    return PlaceProblem::None;
}

void ReportPlaceProblem(PlaceProblem problem, MessageId writeFailure) {
    if (problem == PlaceProblem::InTheWay) {
        FatalText(ExpandMessage(LinkInTheWayText));
    }
    FatalMessage(problem == PlaceProblem::NoBackup ? BackupFailed : writeFailure);
}
