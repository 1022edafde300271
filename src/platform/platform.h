// The operating-system services Mendrix needs, named for what the program does with them; each
// system has one implementation of this interface, chosen by the build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The directory separator of this system: paths read from a patch and paths the program builds use
// it.
#if defined(_WIN32)
inline constexpr char PathSeparator = '\\';
inline constexpr char SearchRootListSeparator = ';';
#else
inline constexpr char PathSeparator = '/';
inline constexpr char SearchRootListSeparator = ':';
#endif

// A file descriptor on POSIX, a HANDLE on Windows. -1 is no file.
struct NativeFile {
    std::intptr_t value = -1;
};

// Files. Every path may name its components in any ASCII case where the exact name does not exist
// and exactly one entry of the directory matches, as on a Windows file system.

// Opens an existing regular file for reading only; other programs may read and write it meanwhile.
// A directory is refused.
bool OpenForReading(const std::string& path, NativeFile& file);
// Creates the file, or truncates it when it exists, for reading and writing.
bool CreateForWriting(const std::string& path, NativeFile& file);
// Creates a new file that only this user can read and write; fails when anything of that name
// exists, a link included, so that a planted file or link is never written through.
bool CreateExclusively(const std::string& path, NativeFile& file);
// Creates a new file beside an installed one: fails when anything of that name exists, never
// follows a link, and takes the usual permissions of new files.
bool CreateNewFile(const std::string& path, NativeFile& file);
// Gives the open file the access permissions of the file at fromPath; false when there is none.
bool CopyPermissions(const std::string& fromPath, NativeFile to);
void CloseFile(NativeFile& file);
bool SeekFile(NativeFile file, std::int64_t position);
// The size in bytes, or -1 when it cannot be had.
std::int64_t SizeOfFile(NativeFile file);
// Reads up to count bytes at the current position; returns the number read (0 at the end of the
// file), or -1 on an error. Interrupted calls are resumed.
std::int64_t ReadFromFile(NativeFile file, void* buffer, std::int64_t count);
// Writes up to count bytes; returns the number written, or -1 on an error.
std::int64_t WriteToFile(NativeFile file, const void* buffer, std::int64_t count);
// Sets the last-write time to seconds since 1970-01-01 UTC; the access time stays.
bool SetModificationTime(NativeFile file, std::int64_t utcSeconds);

enum class PathKind { Missing, File, Directory };
// What the path names, following links. Nothing is opened.
PathKind KindOfPath(const std::string& path);
// True when anything at all carries the exact name, a dangling link included.
bool NameIsTaken(const std::string& path);
bool MakeDirectory(const std::string& path);
// Removes a file; never a directory.
bool RemoveFile(const std::string& path);
// Moves a file; fails when the destination exists.
bool MoveFileNoReplace(const std::string& from, const std::string& to);
// Moves a file over the destination in one step: whoever looks sees the old file or the new one.
bool MoveFileReplacing(const std::string& from, const std::string& to);

// Directory listing, in the order the system returns the entries; "." and ".." included.
struct DirectoryListing {
    std::intptr_t native = 0;
    std::uint64_t device = 0;
};
struct DirectoryEntry {
    std::string name;
    bool isDirectory = false;    // a real directory, not a link to one
    bool onOtherDevice = false;  // a directory on which another file system is mounted
};
bool OpenDirectoryListing(const std::string& directory, DirectoryListing& listing);
bool NextDirectoryEntry(DirectoryListing& listing, DirectoryEntry& entry);
void CloseDirectoryListing(DirectoryListing& listing);

// The directory for temporary files, ending with the separator.
std::string TemporaryDirectory();
// The full path of the running program's own file.
std::string OwnExecutablePath();
// The value of an environment variable; empty when it is not set.
std::string EnvironmentValue(const char* name);
// The offset of local time from UTC in force now, in seconds (positive east of Greenwich).
std::int64_t CurrentUtcOffsetSeconds();

// The two output routes. The console route reaches the user even when the output route is
// redirected; both write every piece at once.
void WriteToConsoleRoute(const char* text, std::size_t length);
void WriteToOutputRoute(const char* text, std::size_t length);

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

// Ends the process with the status, after the console has been given back its settings.
[[noreturn]] void EndProcess(int status);

}  // namespace platform
