// Where an entry's file goes, and whether the apply pass can put it there.
#pragma once

#include <string>

#include "console/messages.h"

// Where the current entry's file goes, settled once when the entry's target is tested, so that
// every later step of the entry acts on exactly that name.
// Whether the file an entry replaces goes to the backup directory: in a directory patch it does.
enum class Backups { NotKept, Kept };

struct InstallPlace {
    std::string Root;  // the target directory; in a single-file patch the target file's directory
    std::string Name;  // below root, spelt as on disk where it exists
    bool Reachable = false;    // no link stands where a directory of the name is needed
    bool Missing = true;       // nothing had the name when the place was settled
    bool KeepsBackup = false;  // the file it replaces goes to the backup directory
};

// The place of the current entry's target: TargetPath and the entry's name in a directory patch,
// the target file in a single-file patch. A place where an earlier entry of the walk leaves a file
// is the same file named twice, and ends the run as a corrupted patch.
InstallPlace FindInstallPlace(Backups backups);

// What the earlier entries of a walk make of the tree: the files they leave at their places, the
// directories those lie in, and the directories of the backups they keep. A check pass meets what
// its apply pass will meet from them, and a name that the case lookup will find at an earlier
// entry's file once it is there is that file. Forgotten as a walk begins; one small record for each
// name and directory.
void ForgetEarlierPlaces();
// What the current entry does at its place: leaves a file there, or also moves the file that
// stands there now, if any, to the backup directory.
enum class PlaceUse { LeavesFile, ReplacesFile };
void RecordPlace(const InstallPlace& place, PlaceUse use);

enum class PlaceProblem { None, InTheWay, NotWritable, NoBackup };
// Whether the apply pass can install at the place: it is reachable, no directory stands there or
// is needed there by an earlier entry, its directory exists or can be made (no earlier entry's file
// is in the way) and takes new files, and the backup directory can take the file that stands there.
PlaceProblem CheckInstallPlace(const InstallPlace& place);
// Ends the run with the message the apply pass would end with; writeFailure is the entry kind's
// message for a file that cannot be written.
[[noreturn]] void ReportPlaceProblem(PlaceProblem problem, MessageId writeFailure);
// CheckInstallPlace in a check pass: true when the place takes the file; otherwise a quiet pass
// returns false and a verbose one ends the run as ReportPlaceProblem does.
bool PlaceTakesFile(const InstallPlace& place, MessageId writeFailure, bool quiet);

// Where the place's file is kept when it is replaced: below the backup directory.
std::string BackupNameOf(const InstallPlace& place);
