// Where an entry's file goes, and whether the apply pass can put it there.
#pragma once

#include <string>

#include "console/messages.h"

// Where the current entry's file goes, settled once when the entry's target is tested, so that
// every later step of the entry acts on exactly that name.
struct InstallPlace {
    std::string root;  // the target directory; in a single-file patch the target file's directory
    std::string name;  // below root, spelt as on disk where it exists
    bool reachable = false;    // no link stands where a directory of the name is needed
    bool keepsBackup = false;  // the file it replaces goes to the backup directory
};

// The place of the current entry's target: TargetPath and the entry's name in a directory patch,
// the target file in a single-file patch.
InstallPlace FindInstallPlace(bool keepsBackup);

enum class PlaceProblem { None, InTheWay, NotWritable, NoBackup };
// Whether the apply pass can install at the place: it is reachable, no directory stands there, its
// directory exists or can be made and takes new files, and the backup directory can take the file
// that stands there.
PlaceProblem CheckInstallPlace(const InstallPlace& place);
// Ends the run with the message the apply pass would end with; writeFailure is the entry kind's
// message for a file that cannot be written.
[[noreturn]] void ReportPlaceProblem(PlaceProblem problem, MessageId writeFailure);

// The name's directory part below its root; empty for a name in the root itself.
std::string DirectoryOfName(const std::string& name);
// The directory and the name joined below a root.
std::string JoinNames(const std::string& directory, const std::string& name);
// Where the place's file is kept when it is replaced: below the backup directory.
std::string BackupNameOf(const InstallPlace& place);
