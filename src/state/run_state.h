// The process-wide settings and current names of one run.
#pragma once

#include <string>

struct RunState {
    std::string PatchPath;    // shown by %p
    std::string SourcePath;   // %s: the old file or old directory
    std::string TargetPath;   // the new file or new directory
    std::string CurrentName;  // %m: the entry being processed
    std::string TempDir;      // ends with the separator
    std::string BackupDirName;
    std::string RegistryKeyPath;
    std::string RegistryValueName;
    bool TestMode = false;
    bool AutoSearch = false;
    bool DirectoryPatch = false;
    bool EmbeddedPatch = false;
    bool VerifyMode = false;  // compare the tree with the new release, changing nothing
};

extern RunState Run;

// Holds the InfoText and later the registry value; the byte after the text stays zero.
inline constexpr int InfoBufferSize = 1001;
extern char InfoBuffer[InfoBufferSize];

// Both as at the start of the process.
void ResetRunState();
