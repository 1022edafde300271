// Names read from a container: turned to this system's separator and held inside their directory.
#pragma once

#include <string>

// A ShortString naming a file relative to a directory; a name that is absolute, carries a drive or
// climbs out with ".." ends the run with message 0.
std::string ReadEntryName();
// The backup directory's name; in a directory patch it must also name a real subdirectory, since
// the backup step clears what it names.
std::string ReadBackupDirName(bool directoryPatch);
// True when the relative name stays inside the directory it is joined to.
bool NameStaysInside(const std::string& name);
