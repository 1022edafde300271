// The search for a place where the patch applies: the starting directory and its entries, then
// every disk root depth first, each candidate tried with a quiet check and offered to the user.
#include "search/target_search.h"

#include "console/keys.h"
#include "console/messages.h"
#include "engine/entry_processing.h"
#include "platform/platform.h"
#include "state/run_state.h"

namespace {

// Names the roots to search in place of every local disk, so that a user can narrow a search
// that would otherwise take minutes.
constexpr const char* SearchRootsVariable = "MENDRIX_SEARCH_ROOTS";

bool IsDotName(const std::string& name) {
    return name == "." || name == "..";
}

// The search line shows the directory being searched. A directory one level down shows only its
// own name after its parent's, and takes only that part away again when it is left: backspaces,
// spaces over the name, backspaces. The parts are not written one character at a time but
// gathered and written together before anything else happens (a check, which may end the run, a
// question, the end of the search) or once they fill a piece: the bytes are the same, and a write
// per directory would cost as much as the walk itself, most of all on a terminal. The text is
// gathered in one process-wide buffer, so that the walk does not allocate for it.
std::string ProgressText;
constexpr std::size_t ProgressPiece = 4096;

void WriteProgress() {
    if (!ProgressText.empty()) {
        WriteOutputText(ProgressText);
        ProgressText.clear();
    }
}

void WriteFullProgressPiece() {
    if (ProgressText.size() >= ProgressPiece) {
        WriteProgress();
    }
}

void ShowProgress(const std::string& dir, std::size_t shownPrefix) {
    if (dir.size() > shownPrefix) {
        ProgressText.append(dir, shownPrefix);
        WriteFullProgressPiece();
    }
}

void EraseProgress(const std::string& dir, std::size_t shownPrefix) {
    if (dir.size() > shownPrefix) {
        const std::size_t shown = dir.size() - shownPrefix;
        ProgressText.append(shown, '\b').append(shown, ' ').append(shown, '\b');
        WriteFullProgressPiece();
    }
}

// The place that SourcePath and TargetPath name is taken when the patch applies there and the
// user says yes.
bool OfferCurrentPlace() {
    WriteProgress();
    return ProcessEntries(Pass::QuietCheck) && AskYesNo(MessageId::OfferPlace);
}

// Tries each entry of the listed directory that is of the kind the patch applies to: a directory
// for a directory patch, anything else for a single-file patch. A directory that the walk will
// enter later is read now, before its check looks for the patch's names in it: the check and the
// walk then take one reading of it.
bool TryEntries(const std::string& dir, int level, platform::DirectoryListing& listing) {
    platform::DirectoryEntry entry;
    bool accepted = false;
    while (!accepted && platform::NextDirectoryEntry(listing, entry)) {
        if (IsDotName(entry.Name) || entry.IsDirectory != Run.DirectoryPatch) {
            continue;
        }
        if (level > 0 && !entry.OnOtherDevice) {
            platform::ReadSubdirectoryAhead(listing, entry.Name);
        }
        Run.SourcePath.assign(dir).append(entry.Name);
        Run.TargetPath = Run.SourcePath;
        accepted = OfferCurrentPlace();
    }
    return accepted;
}

bool SearchSubdirectories(const std::string& dir, int level, platform::DirectoryListing& listing);

// The entries of the listed directory, then, below the starting directory, its subdirectories.
bool SearchListedDirectory(const std::string& dir, int level, platform::DirectoryListing& listing) {
    return TryEntries(dir, level, listing) ||
           (level > 0 && SearchSubdirectories(dir, level, listing));
}

// SearchTarget for a subdirectory of a listed directory, whose listing is opened through its
// parent's.
bool SearchSubdirectory(platform::DirectoryListing& parent, const std::string& name,
                        const std::string& dir, int level, std::size_t shownPrefix) {
    ShowProgress(dir, shownPrefix);
    bool accepted = false;
    platform::DirectoryListing listing;
    if (platform::OpenSubdirectoryListing(parent, name, listing)) {
        accepted = SearchListedDirectory(dir, level, listing);
        platform::CloseDirectoryListing(listing);
    }
    EraseProgress(dir, shownPrefix);
    return accepted;
}

// Searches each subdirectory of the listed directory, listed again, in listing order. Links are
// never entered and neither are the mount points of other file systems, so the walk visits
// nothing twice and cannot loop.
bool SearchSubdirectories(const std::string& dir, int level, platform::DirectoryListing& listing) {
    platform::RewindDirectoryListing(listing);
    platform::DirectoryEntry entry;
    bool accepted = false;
    while (!accepted && platform::NextDirectoryEntry(listing, entry)) {
        if (IsDotName(entry.Name) || !entry.IsDirectory || entry.OnOtherDevice) {
            continue;
        }
        accepted = SearchSubdirectory(
            listing, entry.Name, dir + entry.Name + platform::PathSeparator, level + 1, dir.size());
    }
    return accepted;
}

// Searches dir (a path ending with the separator, or empty for the current directory) at level 0
// for the starting directory, 1 for a disk root and one more for each step down; shownPrefix is
// the number of leading characters of dir already on the search line. True when a place was
// found and accepted.
bool SearchTarget(const std::string& dir, int level, std::size_t shownPrefix) {
    ShowProgress(dir, shownPrefix);
    bool accepted = false;
    // The starting directory is a candidate itself, a disk root never is.
    if (level == 0) {
        Run.SourcePath = dir;
        Run.TargetPath = dir;
        accepted = OfferCurrentPlace();
    }
    platform::DirectoryListing listing;
    if (!accepted && platform::OpenDirectoryListing(dir, listing)) {
        accepted = SearchListedDirectory(dir, level, listing);
        platform::CloseDirectoryListing(listing);
    }
    EraseProgress(dir, shownPrefix);
    WriteProgress();
    return accepted;
}

}  // namespace

void RunTargetSearch() {
    const std::string given = Run.SourcePath;
    std::string start = given;
    if (!start.empty() && start.back() != platform::PathSeparator) {
        start += platform::PathSeparator;
    }
    if (SearchTarget(start, 0, 0)) {
        return;
    }
    // The question names the place as the user gave it.
    Run.SourcePath = given;
    if (!AskYesNo(MessageId::AskToSearch)) {
        FatalMessage(MessageId::TargetNotFound);
    }
    WriteMessage(MessageId::ScanningDisks);
    for (const std::string& root : ListSearchRoots()) {
        if (SearchTarget(root, 1, 0)) {
            return;
        }
    }
    FatalMessage(MessageId::TargetNotFound);
}

std::vector<std::string> ListSearchRoots() {
    const std::string named = platform::EnvironmentValue(SearchRootsVariable);
    if (named.empty()) {
        return platform::LocalDiskRoots();
    }
    std::vector<std::string> roots;
    std::size_t start = 0;
    while (start <= named.size()) {
        std::size_t end = named.find(platform::SearchRootListSeparator, start);
        if (end == std::string::npos) {
            end = named.size();
        }
        if (end > start) {
            std::string root = named.substr(start, end - start);
            if (root.back() != platform::PathSeparator) {
                root += platform::PathSeparator;
            }
            roots.push_back(root);
        }
        start = end + 1;
    }
    return roots;
}
