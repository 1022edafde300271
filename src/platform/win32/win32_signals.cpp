// What a console stop does to a run: Ctrl-C, Ctrl-Break, closing the console window, logging off
// or shutting down first removes what the run had made and not yet finished.
#include <windows.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/win32/win32_console_mode.h"
#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_stop_guard.h"
#include "platform/win32/win32_tree.h"

namespace platform {
namespace {

// The partial files being written beside targets, by full path, in fixed storage. Changed only
// under the stop guard.
struct MarkedPartial {
    bool Used = false;
    char Path[MAX_PATH + 1];
};
constexpr int MaxMarkedPartials = 256;
MarkedPartial MarkedPartials[MaxMarkedPartials];

// The exit status of a process that Ctrl-C ended.
constexpr UINT StoppedStatus = 0xC000013A;

void RemoveMarkedPartials() {
    for (MarkedPartial& partial : MarkedPartials) {
        if (partial.Used) {
            DeleteFileA(partial.Path);
        }
    }
}

BOOL WINAPI StopOnControlEvent(DWORD) {
    // Waits for the step under way to complete; the guard is never given back, so the run does
    // not go on while the process ends.
    EnterCriticalSection(&StopGuard());
    CloseOpenFiles();
    RemoveMarkedPartials();
    RemoveWorkDirectory();
    RestoreConsoleMode();
    WriteStopNotice();
    ExitProcess(StoppedStatus);
}

}  // namespace

CRITICAL_SECTION& StopGuard() {
    static CRITICAL_SECTION guard;
    static const bool initialised = (InitializeCriticalSection(&guard), true);
    (void)initialised;
    return guard;
}

void InstallSignalHandling() {
    StopGuard();
    SetConsoleCtrlHandler(StopOnControlEvent, TRUE);
}

int MarkPartialFile(const std::string& root, const std::string& name) {
    const TreeWalk walk = WalkToParent(root, name, MissingDirectories::Stop);
    const std::string path = walk.Leaf();
    if (walk.State != TreeWalkState::Reached || path.size() >= sizeof MarkedPartials[0].Path) {
        return -1;
    }
    EnterCriticalSection(&StopGuard());
    int mark = -1;
    for (int i = 0; i < MaxMarkedPartials && mark < 0; ++i) {
        if (!MarkedPartials[i].Used) {
            mark = i;
            std::memcpy(MarkedPartials[i].Path, path.c_str(), path.size() + 1);
            MarkedPartials[i].Used = true;
        }
    }
    LeaveCriticalSection(&StopGuard());
    return mark;
}

void ClearPartialFile(int mark) {
    if (mark < 0 || mark >= MaxMarkedPartials) {
        return;
    }
    EnterCriticalSection(&StopGuard());
    MarkedPartials[mark].Used = false;
    LeaveCriticalSection(&StopGuard());
}

void RemovePartialFiles() {
    EnterCriticalSection(&StopGuard());
    RemoveMarkedPartials();
    for (MarkedPartial& partial : MarkedPartials) {
        partial.Used = false;
    }
    LeaveCriticalSection(&StopGuard());
}

void HoldStoppingSignals() {
    EnterCriticalSection(&StopGuard());
}

void ReleaseStoppingSignals() {
    LeaveCriticalSection(&StopGuard());
}

}  // namespace platform
