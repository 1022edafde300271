// What signals do to a run: a closed pipe and the file size limit become failed writes, and a stop
// by interrupt, termination or hang-up first removes what the run had made and not yet finished.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix_terminal.h"
#include "platform/posix/posix_tree.h"
#include "platform/posix/posix_work_directory.h"

namespace platform {
namespace {

// The partial files being written beside targets: each one's directory and name, in fixed storage
// so that the handler can remove them. Changed only while the stopping signals are blocked.
struct MarkedPartial {
    int Directory = -1;
    char Name[256];
};
constexpr int MaxMarkedPartials = 256;
MarkedPartial MarkedPartials[MaxMarkedPartials];

// Removes every marked partial file with system calls only.
void RemoveMarkedPartials() {
    for (MarkedPartial& partial : MarkedPartials) {
        if (partial.Directory >= 0) {
            unlinkat(partial.Directory, partial.Name, 0);
        }
    }
}

constexpr int StoppingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void StopOnSignal(int signalNumber) {
    RemoveMarkedPartials();
    RemoveWorkDirectoryOnSignal();
    RestoreTerminal();
    WriteStopNotice();
    // The handler was reset to the default action on entry, so the signal now ends the process.
    raise(signalNumber);
}

sigset_t StoppingSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : StoppingSignals) {
        sigaddset(&set, signalNumber);
    }
    return set;
}

// Whether HoldStoppingSignals holds them back now: a change made then needs no blocking of its own.
bool StoppingSignalsHeld = false;

// Runs the change with the stopping signals held back, so that the handler never sees half of it.
template <typename Change>
void WithSignalsBlocked(Change change) {
    if (StoppingSignalsHeld) {
        change();
        return;
    }
    const sigset_t blocked = StoppingSignalSet();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    change();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

void InstallSignalHandling() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    for (int signalNumber : StoppingSignals) {
        struct sigaction previous;
        if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
            continue;  // a signal the caller of the program chose to ignore stays ignored
        }
        struct sigaction action = {};
        action.sa_handler = StopOnSignal;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

int MarkPartialFile(const std::string& root, const std::string& name) {
    TreeWalk walk = WalkToParent(root, name, MissingDirectories::Stop);
    int mark = -1;
    for (int i = 0; i < MaxMarkedPartials && mark < 0; ++i) {
        if (MarkedPartials[i].Directory < 0) {
            mark = i;
        }
    }
    if (walk.State != TreeWalkState::Reached || walk.Leaf.size() >= sizeof MarkedPartials[0].Name ||
        mark < 0) {
        return -1;
    }
    const int directory = TakeWalkDirectory(walk);
    if (directory < 0) {
        return -1;
    }
    WithSignalsBlocked([&walk, mark, directory] {
        std::memcpy(MarkedPartials[mark].Name, walk.Leaf.c_str(), walk.Leaf.size() + 1);
        MarkedPartials[mark].Directory = directory;
    });
    return mark;
}

void ClearPartialFile(int mark) {
    if (mark < 0 || mark >= MaxMarkedPartials) {
        return;
    }
    WithSignalsBlocked([mark] {
        close(MarkedPartials[mark].Directory);
        MarkedPartials[mark].Directory = -1;
    });
}

void RemovePartialFiles() {
    WithSignalsBlocked([] {
        RemoveMarkedPartials();
        for (MarkedPartial& partial : MarkedPartials) {
            if (partial.Directory >= 0) {
                close(partial.Directory);
            }
            partial.Directory = -1;
        }
    });
}

void HoldStoppingSignals() {
    const sigset_t blocked = StoppingSignalSet();
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    StoppingSignalsHeld = true;
}

void ReleaseStoppingSignals() {
    const sigset_t blocked = StoppingSignalSet();
    StoppingSignalsHeld = false;
    sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
}

}  // namespace platform
