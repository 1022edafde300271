// Names read from a container: turned to this system's separator, held inside their directory,
// free of characters no name may hold, and each entry's name used once in a walk of the entries.
#pragma once

#include <string>

// A ShortString naming a file relative to a directory; a name that is absolute, carries a drive,
// climbs out with "..", or holds a forbidden character ends the run as a corrupted patch.
std::string ReadEntryName();
// The EntryName of the next entry in the walk: as ReadEntryName, and a name that an earlier entry
// of the same walk has ends the run as a corrupted patch. Names count as the same as this system
// compares them: either separator, empty and "." components passed over, and on Windows in any
// case and without trailing dots and spaces.
std::string ReadNewEntryName();
// Forgets the entry names seen, as a walk of the entries begins.
void ForgetEntryNames();
// The backup directory's name; in a directory patch it must also name a real subdirectory, since
// the backup step clears what it names.
std::string ReadBackupDirName(bool directoryPatch);
// The registry key path or value name; a control character ends the run as a corrupted patch.
std::string ReadRegistryString();
// The name with this system's separator in place of either separator.
std::string WithLocalSeparators(std::string name);
// True when the relative name stays inside the directory it is joined to.
bool NameStaysInside(const std::string& name);
// True when the text holds a control character, a byte below 32.
bool TextHoldsControlCharacter(const std::string& text);
// True when the name holds a control character (a byte below 32) or a character that this system's
// file names may not hold.
bool NameHoldsForbiddenCharacter(const std::string& name);
