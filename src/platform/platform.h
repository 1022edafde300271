// The operating-system services Mendrix needs, named for what the program does with them; each
// system has one implementation of this interface, chosen by the build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The directory separator of this system: paths read from a patch and paths the program builds use
// it. ForbiddenNameCharacters are what a file name may not hold here, besides the control
// characters and the separators.
#if defined(_WIN32)
inline constexpr char PathSeparator = '\\';
inline constexpr char SearchRootListSeparator = ';';
inline constexpr char ForbiddenNameCharacters[] = "<>:\"|?*";
#else
inline constexpr char PathSeparator = '/';
inline constexpr char SearchRootListSeparator = ':';
inline constexpr char ForbiddenNameCharacters[] = "";
#endif

// A file descriptor on POSIX, a HANDLE on Windows. -1 is no file.
struct NativeFile {
    std::intptr_t Value = -1;
};

// Files. Every path may name its components in any ASCII case where the exact name does not exist
// and exactly one entry of the directory matches, as on a Windows file system.

// Opens an existing regular file for reading only; other programs may read and write it meanwhile.
// A directory is refused.
bool OpenForReading(const std::string& path, NativeFile& file);
// Creates a new file that only this user can read and write; fails when anything of that name
// exists, a link included, so that a planted file or link is never written through.
bool CreateExclusively(const std::string& path, NativeFile& file);
void CloseFile(NativeFile& file);
bool SeekFile(NativeFile file, std::int64_t position);
// The size in bytes, or -1 when it cannot be had.
std::int64_t SizeOfFile(NativeFile file);
// True when path, followed through links, is a regular file that its owner may execute; always
// false on Windows, whose files have no such bit.
bool FileIsExecutable(const std::string& path);
// Reads count bytes at the current position, fewer only where the file ends; returns the number
// read, or -1 on an error. Interrupted calls are resumed.
std::int64_t ReadFromFile(NativeFile file, void* buffer, std::int64_t count);
// Writes count bytes, fewer only where the system stops taking them (a full disk); returns the
// number written, or -1 on an error before any was.
std::int64_t WriteToFile(NativeFile file, const void* buffer, std::int64_t count);
// Sets the last-write time to seconds since 1970-01-01 UTC; the access time stays.
bool SetModificationTime(NativeFile file, std::int64_t utcSeconds);
// Flushes the file's data and its size to the disk, then closes it; false when either fails, so
// that a file whose last writes were lost is never taken as complete.
bool FlushAndCloseFile(NativeFile& file);
// Flushes and closes every file as FlushAndCloseFile does, with the flushes under way together
// where the system can run several at once, so that a batch of new files waits for the disk
// about once rather than once for each file; flushed[i] says whether files[i] was flushed and
// closed. Every file is closed either way.
void FlushAndCloseFiles(std::vector<NativeFile>& files, std::vector<bool>& flushed);
// Starts writing the given range of the file to the disk without waiting for it, so that a later
// flush has less to wait for; a length of 0 reaches to the end of the file.
void StartWriteBack(NativeFile file, std::int64_t offset, std::int64_t length);
// Starts a flush of the file's first length bytes (of all of it for 0) to run while the program
// goes on, where the system can flush in the background: the disk takes a large file while it is
// still being written, and its last flush waits only for the rest. Nothing is started where the
// system cannot, while one is under way for the file, or while enough are in all. A failure is
// never lost: the file's FlushAndCloseFile, or its place in FlushAndCloseFiles, then fails,
// whatever descriptor of the file it is given.
void StartFlush(NativeFile file, std::int64_t length);

// A whole regular file mapped for reading. Its pages are read from the file when first touched;
// pages given back with ReleaseMappedPages leave the process and are read again when next touched,
// so that a pass over a large file holds only the part it works on.
struct MappedFile {
    const std::uint8_t* Bytes = nullptr;
    std::int64_t Size = 0;
    std::intptr_t Mapping = -1;  // the mapping's handle on Windows; unused on POSIX
};
// False when the file cannot be opened or mapped; LastFailureReason then says why.
bool MapFileForReading(const std::string& path, MappedFile& file);
// Gives back the whole pages inside the range; its bytes stay readable.
void ReleaseMappedPages(const MappedFile& file, std::int64_t offset, std::int64_t length);
void UnmapFile(MappedFile& file);
// Maps size bytes of the open file, which stays open. A page that the file cannot supply when it is
// touched (the file was shortened meanwhile, or the disk failed to read it) reads as zeros instead
// of ending the process, and MappedReadsSucceeded then says so: reading through this mapping is as
// safe as reading the file. False where the system offers no such mapping, or it cannot be made;
// two such mappings can be in place at a time.
bool MapOpenFileForReading(NativeFile file, std::int64_t size, MappedFile& mapped);
// False once a page of the mapping that MapOpenFileForReading made could not be read.
bool MappedReadsSucceeded(const MappedFile& mapped);

// Zeroed memory of size bytes for one large buffer of this process, or nullptr. Where the system
// can, it comes in large pages, so that filling it costs a few page faults in place of one for each
// small page. Given back whole by ReleaseLargeMemory with the same size.
void* ReserveLargeMemory(std::int64_t size);
void ReleaseLargeMemory(void* memory, std::int64_t size);

// The execute bits of a release's files, where the system has them. SetExecutable gives the open
// file the owner, group and other execute bits when executable (as many of them as the umask lets a
// new file have) and takes them all away otherwise; a file that already has some and should keep
// them keeps its mode. ReadExecutable says whether the open file has any; false where the system
// keeps no such bits (Windows), where SetExecutable does nothing.
bool SetExecutable(NativeFile file, bool executable);
bool ReadExecutable(NativeFile file, bool& executable);
// Gives the open file the access permissions of a new file, as the umask lets them: for a file
// made for its owner alone until it is complete. Windows files keep what they have.
bool GiveNewFilePermissions(NativeFile file);
// Gives the file "to" the last-write time of the file "from".
bool CopyModificationTime(NativeFile from, NativeFile to);

// Watching an old file that a check pass has verified, so that the apply pass can tell whether it
// still holds what was verified without reading it again. WatchForWriters starts a watch on the
// open file, held by a handle of its own in watch; false, and no watch, where the system cannot
// tell every writer (another program has it open for writing, the file system does not say).
// UnwrittenSinceWatched: file is the watched file, and no program has opened that for writing or
// truncated it since the watch began. EndWatch ends it and closes its handle.
bool WatchForWriters(NativeFile file, NativeFile& watch);
bool UnwrittenSinceWatched(NativeFile watch, NativeFile file);
void EndWatch(NativeFile& watch);

enum class PathKind { Missing, File, Directory };
// What the path names, following links. Nothing is opened.
PathKind KindOfPath(const std::string& path);
// True when anything at all carries the exact name, a dangling link included.
bool NameIsTaken(const std::string& path);
// Removes a file; never a directory.
bool RemoveFile(const std::string& path);

// Trees: the directory of the installed software, and the directory of its old files, whose names
// below the root come from a patch. The root is taken as the user gave it, links included; a name
// below it is resolved one component at a time without ever following a link, so that a link
// planted in the tree can neither lead a read or a write outside it nor be written through. A
// component that does not exist under its exact name is found by ASCII case, as on a Windows file
// system, when exactly one entry of its directory matches. Names use PathSeparator; empty and "."
// components are passed over.

// The form in which this system's file systems compare names below a tree: empty and "." components
// left out, and on Windows every component without its trailing dots and spaces and in one case,
// the code page's accented letters included. Two names of one file have one form.
std::string ComparableTreeName(const std::string& name);
// The name with every existing component spelt as it is on disk; from the first missing component
// on, the rest stands as given. False when a component before the last is a link, so that the name
// cannot be reached without following one.
bool ResolveTreeName(const std::string& root, const std::string& name, std::string& resolved);
// The same, and what the resolved name is, as KindOfTreeName says, learnt on the way.
bool ResolveTreeName(const std::string& root, const std::string& name, std::string& resolved,
                     PathKind& kind);
// What the name is, itself: a link, or anything else that is not a directory, counts as a file.
PathKind KindOfTreeName(const std::string& root, const std::string& name);
// Opens an existing regular file below the root for reading only, as OpenForReading does; size is
// its size at the opening, which the check of what was opened learns anyway.
bool OpenTreeFileForReading(const std::string& root, const std::string& name, NativeFile& file,
                            std::int64_t& size);
// Creates every missing directory of the directory name; false when a link or a file is in the way
// or a directory cannot be made. madeNow says whether this call made the directory itself, which
// then held nothing when it was made.
bool MakeTreeDirectories(const std::string& root, const std::string& directoryName);
bool MakeTreeDirectories(const std::string& root, const std::string& directoryName, bool& madeNow);
// True when files can be created and removed in the directory, or, when it does not exist yet, in
// the deepest of its parents that does; false when a link or a file is in the way.
bool TreeDirectoryIsWritable(const std::string& root, const std::string& directoryName);
// Who may use a new file: whom the umask lets, or its owner alone (Windows files inherit their
// directory's access either way).
enum class NewFileAccess { Usual, OwnerOnly };
// Creates a new file in an existing directory of the tree, with the usual permissions of new files
// or for its owner alone; fails when anything of that name exists.
bool CreateTreeFile(const std::string& root, const std::string& name, NativeFile& file,
                    NewFileAccess access = NewFileAccess::Usual);
// What a move does when something is at its destination. A replacing move lets whoever looks see
// what was there or the moved entry, never nothing.
enum class MoveMode { Replace, RefuseIfTaken };
// Moves the entry at from, which may itself be a link, to the name to, both in existing directories
// of the tree.
bool MoveTreeFile(const std::string& root, const std::string& from, const std::string& to,
                  MoveMode mode);
// Gives the entry at from, which may itself be a link, the second name to as well, in existing
// directories of the tree; fails when anything is at to, or where the file system has no such
// names.
bool LinkTreeFile(const std::string& root, const std::string& from, const std::string& to);
// Moves the named file of the work directory (see WorkFileNameOf) to the name in an existing
// directory of the tree and opens it there for reading and writing, still its owner's alone as
// work files are: the open file is the one that left the work directory. Fails when anything is
// at the name or the two lie on different file systems.
bool AdoptIntoTree(const std::string& workName, const std::string& root, const std::string& name,
                   NativeFile& file);
// Removes a file or a link; never a directory.
bool RemoveTreeFile(const std::string& root, const std::string& name);
// The names in a directory of the tree, "." and ".." left out; none when it cannot be listed.
std::vector<std::string> TreeDirectoryNames(const std::string& root,
                                            const std::string& directoryName);
// Gives the open file the access permissions of the regular file at name; false when there is none.
bool CopyTreePermissions(const std::string& root, const std::string& name, NativeFile to);
// Removes the directory of the tree when it holds nothing at all; false when it holds anything,
// is missing or is no real directory.
bool RemoveEmptyTreeDirectory(const std::string& root, const std::string& directoryName);
// Flushes the directory's entries to the disk, so that the moves made in it survive a power loss.
bool SyncTreeDirectory(const std::string& root, const std::string& directoryName);
// The same for many directories, each a root and a directory name below it, their flushes under
// way together as FlushAndCloseFiles has them; false when any of them fails.
bool SyncTreeDirectories(const std::vector<std::pair<std::string, std::string>>& directories);
// Lets go of the trees' directories that the operations above keep open once reached; a pass over
// the entries ends with this, so that the next pass sees each tree as it is then and no directory
// stays open between passes (the search tries many places, one pass each).
void ForgetTreeDirectories();

// The partial files of installations, which RemovePartialFiles and the signal handlers remove:
// marked once created, cleared once moved into place. A mark is -1 when there is no room for it.
int MarkPartialFile(const std::string& root, const std::string& name);
void ClearPartialFile(int mark);
void RemovePartialFiles();
// Holds back interrupts, terminations and hang-ups until released, so that no stop falls between
// the two moves that put a new file in place.
void HoldStoppingSignals();
void ReleaseStoppingSignals();

// Takes the lock of the tree at directory, held until the process ends, so that no two runs change
// files of one tree at once: an exclusive lock on the tree's root (or, for a tree not made yet, on
// the deepest directory of its path that exists) and a shared one on every directory above it, by
// its real path. A run on the same tree, on a tree inside it or on a tree around it therefore
// finds its own lock taken, while runs on trees side by side go on together. False when another
// process holds a lock that this one conflicts with.
bool LockTree(const std::string& directory);
// Bytes that an unprivileged user may still write on the file system of the path; -1 when unknown.
std::int64_t FreeSpaceAt(const std::string& path);
// False when the two paths lie on different file systems, so that no file can move from one to the
// other; true when they share one, or when that cannot be told (a path missing, or Windows).
bool ShareFileSystem(const std::string& a, const std::string& b);

// Directory listing, in the order the system returns the entries; "." and ".." included.
struct DirectoryListing {
    std::intptr_t Native = 0;
    std::uint64_t Device = 0;
};
struct DirectoryEntry {
    std::string Name;
    bool IsDirectory = false;    // a real directory, not a link to one
    bool OnOtherDevice = false;  // a directory on which another file system is mounted
};
bool OpenDirectoryListing(const std::string& directory, DirectoryListing& listing);
// The listing of the subdirectory name of an open listing, reached through the open directory
// rather than by its path, and never through a link.
bool OpenSubdirectoryListing(const DirectoryListing& parent, const std::string& name,
                             DirectoryListing& listing);
// Reads the listing of the subdirectory name now, before a check looks for names in it: the
// lookups of that check, and a later OpenSubdirectoryListing of it while this listing is open,
// then take what was read, as long as the subdirectory has not changed.
void ReadSubdirectoryAhead(DirectoryListing& parent, const std::string& name);
bool NextDirectoryEntry(DirectoryListing& listing, DirectoryEntry& entry);
// Starts again at the first entry, as a new listing of the directory would.
void RewindDirectoryListing(DirectoryListing& listing);
void CloseDirectoryListing(DirectoryListing& listing);

// The directory for temporary files, ending with the separator.
std::string TemporaryDirectory();
// Creates a directory inside parent that only this user can enter, holding a marker of this
// program, and removes the work directories of runs that ended without removing theirs. Returns
// its path ending with the separator; empty when it cannot be created or is not this user's own.
// From then on the directory is reached only through the handle the run holds, never through its
// path: whoever renames the path or puts something else there cannot change what a work file
// holds. The path serves as a name in messages and in partial file names.
std::string CreateWorkDirectory(const std::string& parent);
// The name inside the work directory of the file that path names, when path is the work
// directory's path followed by a plain file name; empty for every other path.
std::string WorkFileNameOf(const std::string& path);
// Work files, by their names inside the work directory: a new file that only this user can read
// and write (failing when anything has the name), an existing one opened for reading, a removal.
// WorkFileIsPresent: anything at all has the name.
bool CreateWorkFile(const std::string& workName, NativeFile& file);
bool OpenWorkFileForReading(const std::string& workName, NativeFile& file);
bool RemoveWorkFile(const std::string& workName);
bool WorkFileIsPresent(const std::string& workName);
// Removes the work directory and every file in it. The signal handlers do the same.
void RemoveWorkDirectory();
// The full path of the running program's own file.
std::string OwnExecutablePath();
// The whole command line as the system hands it to the program, where it hands over one line
// (Windows); false where the program receives its arguments already split.
bool ReadWholeCommandLine(std::string& line);
// Why the last call of this interface that failed did, as the system words it for people (the
// C library's text for errno on POSIX, the system's message for GetLastError on Windows), without
// a final full stop. Asked at once, before any other call.
std::string LastFailureReason();
// The value of an environment variable; empty when it is not set.
std::string EnvironmentValue(const char* name);
// The offset of local time from UTC in force now, in seconds (positive east of Greenwich).
std::int64_t CurrentUtcOffsetSeconds();

// The text that ends a line on this system.
const char* LineBreak();
// The build's platform, as --version names it, such as "Linux (x86_64)" or "Windows (i686)".
const char* PlatformName();

// The two output routes. The console route reaches the user even when the output route is
// redirected; both write every piece at once.
void WriteToConsoleRoute(const char* text, std::size_t length);
void WriteToOutputRoute(const char* text, std::size_t length);
// The line that a stop by a signal or a console event writes on the console route, after it has
// ended the output route's line if one stands open: what the stop leaves on disk, replaced as the
// run moves on. A line break ends it; up to StopNoticeCapacity bytes of it are kept.
constexpr std::size_t StopNoticeCapacity = 256;
void SetStopNotice(const std::string& line);
// True when the output route reaches a console, where text can be rewritten in place.
bool OutputIsConsole();
// True when the console route reaches a console.
bool ConsoleRouteIsConsole();

// Keys. On a console, single key presses without echo or line editing.
bool InputIsConsole();
// Throws away every key typed ahead.
void DiscardPendingKeys();
// Waits at most timeoutMs (or without limit when negative) for one key press with a character and
// returns it; 0 when none came. Keys without a character, such as arrows, answer nothing.
char ReadKeyPress(int timeoutMs);
// Standard input that is not a console: the next byte, or -1 at its end.
int ReadInputByte();
// A millisecond counter that wraps at 2^32.
std::uint32_t TickMilliseconds();

// The roots of every local hard disk, in the order they are to be searched.
std::vector<std::string> LocalDiskRoots();
// Reads a string value below HKEY_LOCAL_MACHINE into buffer; false when there is no such value or
// it does not fit. Systems without a registry always answer false.
bool QueryRegistryString(const std::string& keyPath, const std::string& valueName, char* buffer,
                         std::uint32_t bufferSize, std::uint32_t& length);

// A write to a closed pipe or beyond the file size limit fails as a write instead of ending the
// process; an interrupt, a termination or a hang-up removes the partial file and the work
// directory, gives the terminal back its settings and then ends the process as the signal would.
void InstallSignalHandling();

// The statuses the programs end with: the job done, or a usage error or a fatal one.
enum ExitStatus { ExitSuccess = 0, ExitFailure = 1 };

// Ends the process with the status, after the console has been given back its settings.
[[noreturn]] void EndProcess(ExitStatus status);

}  // namespace platform
