// What signals do to a run: a closed pipe and the file size limit become failed writes, and a stop
// by interrupt, termination or hang-up first removes what the run had made and not yet finished.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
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
    // The directory is one the pass keeps open, which closes it: the mark must not.
    bool Shared = false;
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

// While a change is being made the stopping signals are held back: the handler only notes the
// signal, and the stop follows once the change is complete. Holding them so costs no system call,
// where blocking them would cost two for every change.
volatile sig_atomic_t StoppingSignalsHeld = 0;
volatile sig_atomic_t HeldSignal = 0;

void StopOnSignal(int signalNumber) {
    if (StoppingSignalsHeld) {
        HeldSignal = signalNumber;
        return;
    }
    // The default action from now on, so that the signal raised at the end ends the process.
    signal(signalNumber, SIG_DFL);
    RemoveMarkedPartials();
    RemoveWorkDirectoryOnSignal();
    RestoreTerminal();
    WriteStopNotice();
    raise(signalNumber);
}

void HoldSignals() {
    StoppingSignalsHeld = 1;
    // The change's stores are not to move before the hold, nor after its end.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Ends the hold, and stops now if a signal came meanwhile.
void EndHold() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    StoppingSignalsHeld = 0;
    const int held = HeldSignal;
    if (held != 0) {
        StopOnSignal(held);
    }
}

// Runs the change with the stopping signals held back, so that the handler never sees half of it.
template <typename Change>
void WithSignalsBlocked(Change change) {
    if (StoppingSignalsHeld) {
        change();
        return;
    }
    HoldSignals();
    change();
    EndHold();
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
        // A signal noted during a change lets the interrupted call go on.
        action.sa_flags = SA_NODEFER | SA_RESTART;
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
    // A directory the pass keeps open serves the mark as long as the pass; it needs no copy.
    const bool shared = walk.Kept;
    const int directory = shared ? walk.Directory : TakeWalkDirectory(walk);
    if (directory < 0) {
        return -1;
    }
    WithSignalsBlocked([&walk, mark, directory, shared] {
        std::memcpy(MarkedPartials[mark].Name, walk.Leaf.c_str(), walk.Leaf.size() + 1);
        MarkedPartials[mark].Directory = directory;
        MarkedPartials[mark].Shared = shared;
    });
    return mark;
}

void UnshareMarkedDirectory(int directory) {
    WithSignalsBlocked([directory] {
        for (MarkedPartial& partial : MarkedPartials) {
            if (partial.Directory == directory && partial.Shared) {
                partial.Directory = fcntl(directory, F_DUPFD_CLOEXEC, 0);
                partial.Shared = false;
            }
        }
    });
}

namespace {

// Forgets the mark's directory, closing it when it is the mark's own.
void ForgetMarkedDirectory(MarkedPartial& partial) {
    if (partial.Directory >= 0 && !partial.Shared) {
        close(partial.Directory);
    }
    partial.Directory = -1;
    partial.Shared = false;
}

}  // namespace

void ClearPartialFile(int mark) {
    if (mark < 0 || mark >= MaxMarkedPartials) {
        return;
    }
    WithSignalsBlocked([mark] { ForgetMarkedDirectory(MarkedPartials[mark]); });
}

void RemovePartialFiles() {
    WithSignalsBlocked([] {
        RemoveMarkedPartials();
        for (MarkedPartial& partial : MarkedPartials) {
            ForgetMarkedDirectory(partial);
        }
    });
}

void HoldStoppingSignals() {
    HoldSignals();
}

void ReleaseStoppingSignals() {
    EndHold();
}

}  // namespace platform
