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
    bool used = false;
    char path[MAX_PATH + 1];
};
constexpr int MaxMarkedPartials = 256;
MarkedPartial MarkedPartials[MaxMarkedPartials];

// The exit status of a process that Ctrl-C ended.
constexpr UINT StoppedStatus = 0xC000013A;

void RemoveMarkedPartials() {
    for (MarkedPartial& partial : MarkedPartials) {
        if (partial.used) {
            DeleteFileA(partial.path);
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
    if (walk.state != TreeWalkState::Reached || path.size() >= sizeof MarkedPartials[0].path) {
        return -1;
    }
    EnterCriticalSection(&StopGuard());
    int mark = -1;
    for (int i = 0; i < MaxMarkedPartials && mark < 0; ++i) {
        if (!MarkedPartials[i].used) {
            mark = i;
            std::memcpy(MarkedPartials[i].path, path.c_str(), path.size() + 1);
            MarkedPartials[i].used = true;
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
    MarkedPartials[mark].used = false;
    LeaveCriticalSection(&StopGuard());
}

void RemovePartialFiles() {
    EnterCriticalSection(&StopGuard());
    RemoveMarkedPartials();
    for (MarkedPartial& partial : MarkedPartials) {
        partial.used = false;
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
