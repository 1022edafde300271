// The entries of a patch as the maker takes them.
#include "support/patch_entries.h"

#include "maker/tree_patch.h"

// Builds the maker's entries: PatchedFile converts the name to its container form and adds one old
// version per string in the order given, while EmbeddedFile reuses it with no versions and then
// changes the kind.
PatchEntry PatchedFile(const std::string& name, const std::vector<std::string>& versions,
                       const std::string& newBytes, std::uint32_t timestamp) {
    PatchEntry entry;
    entry.Name = ContainerName(name);
    entry.NewBytes = newBytes;
    entry.Timestamp = timestamp;
    for (const std::string& version : versions) {
        entry.Versions.push_back(OldVersion{"", version, {}});
    }
    return entry;
}

PatchEntry EmbeddedFile(const std::string& name, const std::string& contents,
                        std::uint32_t timestamp) {
    PatchEntry entry = PatchedFile(name, {}, contents, timestamp);
    entry.Kind = EmbeddedFileKind;
    return entry;
}
