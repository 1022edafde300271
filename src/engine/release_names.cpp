// Finding the new release's files by name.
#include "engine/release_names.h"

#include <cstddef>
#include <unordered_map>

#include "container/entry_names.h"
#include "platform/platform.h"
#include "state/run_state.h"

namespace {

// Holds positions in LoadedManifest.Files, not pointers, so they match only the manifest that was
// loaded when IndexReleaseManifest last ran.
std::unordered_map<std::string, std::size_t> FilesByName;

}  // namespace

std::string ReleaseTreeName(const std::string& manifestName) {
    return WithLocalSeparators(manifestName);
}

std::string ReleaseNameKey(const std::string& treeName) {
    return platform::ComparableTreeName(treeName);
}

void IndexReleaseManifest() {
    FilesByName.clear();
    for (std::size_t i = 0; i < LoadedManifest.Files.size(); ++i) {
        // emplace keeps the first entry: of two manifest names with one key, the earlier file is
        // found.
        FilesByName.emplace(ReleaseNameKey(ReleaseTreeName(LoadedManifest.Files[i].Name)), i);
    }
}

const ManifestFile* ReleaseFileNamed(const std::string& treeName) {
    if (!ManifestLoaded) {
        return nullptr;
    }
    // Only the key is formed here, so the caller passes a name that already has local separators.
    const auto found = FilesByName.find(ReleaseNameKey(treeName));
    return found == FilesByName.end() ? nullptr : &LoadedManifest.Files[found->second];
}

const ManifestFile* ReleaseFileOfCurrentName() {
    if (!ManifestLoaded) {
        return nullptr;
    }
    if (!Run.DirectoryPatch) {
        // The file's name is not compared; a manifest of no files or of two gives null.
        return LoadedManifest.Files.size() == 1 ? &LoadedManifest.Files[0] : nullptr;
    }
    return ReleaseFileNamed(Run.CurrentName);
}
