// The loaded release manifest's files found by their names, compared as this system compares the
// names of a tree.
#pragma once

#include <string>

#include "container/release_manifest.h"

// A manifest name as a name below this system's tree root.
std::string ReleaseTreeName(const std::string& manifestName);
// The key under which names of one file meet: the form this system's file systems compare.
std::string ReleaseNameKey(const std::string& treeName);
// Indexes the loaded manifest's files by name; once a manifest is loaded, before the lookups.
void IndexReleaseManifest();
// The new release's file that the current name stands for: the file of that name in a directory
// patch, the one file of a single-file patch; null when there is no manifest or no such file.
const ManifestFile* ReleaseFileOfCurrentName();
// The new release's file of the name below the tree; null when there is none.
const ManifestFile* ReleaseFileNamed(const std::string& treeName);
