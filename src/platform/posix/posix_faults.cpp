// The counts of the fault-injection build and the plan that says which call fails.
#include "platform/posix/posix_faults.h"

#if defined(MENDRIX_FAULT_INJECTION)

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace platform {
namespace {

constexpr int PointCount = 8;
const char* const PointNames[PointCount] = {"create", "write",  "flush",     "close",
                                            "move",   "delete", "timestamp", "read"};

struct FaultPlan {
    std::uint64_t FailingCall[PointCount] = {};  // 0: none
    std::uint64_t FirstFullWrite = 0;            // 0: the disk never fills
    std::uint64_t KillingCall = 0;               // counted over every point; 0: none
    int StoppingPoint = -1;                      // the point whose first call stops; -1: none
    const char* CountsPath = nullptr;            // the environment's; none: no counts are written
    bool FileSystemsApart = false;
};

std::uint64_t Calls[PointCount];
std::uint64_t AllCalls;

int IndexOf(FaultPoint point) {
    return static_cast<int>(point);
}

// Adds one "name=k" or "count" item to the plan; anything else ends the process, since a test
// that asked for a fault it does not get would pass for the wrong reason.
void AddPlanItem(FaultPlan& plan, const std::string& item) {
    if (item == "count") {
        plan.CountsPath = getenv("MENDRIX_FAULT_COUNTS");
        return;
    }
    if (item == "apart") {
        plan.FileSystemsApart = true;
        return;
    }
    const std::size_t equals = item.find('=');
    const std::string name = item.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
    const std::uint64_t k = strtoull(value.c_str(), nullptr, 10);
    std::uint64_t* target = nullptr;
    for (int p = 0; p < PointCount; ++p) {
        if (name == PointNames[p]) {
            target = &plan.FailingCall[p];
        }
        if (name == "stop" && value == PointNames[p]) {
            plan.StoppingPoint = p;
            return;
        }
    }
    if (name == "full") {
        target = &plan.FirstFullWrite;
    } else if (name == "kill") {
        target = &plan.KillingCall;
    }
    if (target == nullptr || k == 0) {
        const std::string message = "MENDRIX_FAULTS: cannot use \"" + item + "\"\n";
        (void)!write(2, message.data(), message.size());
        _exit(125);
    }
    *target = k;
}

void WriteCounts();

FaultPlan ReadPlan() {
    FaultPlan plan;
    const char* text = getenv("MENDRIX_FAULTS");
    std::string items = text ? text : "";
    while (!items.empty()) {
        const std::size_t comma = items.find(',');
        AddPlanItem(plan, items.substr(0, comma));
        items = comma == std::string::npos ? std::string() : items.substr(comma + 1);
    }
    if (plan.CountsPath != nullptr) {
        atexit(WriteCounts);
    }
    return plan;
}

const FaultPlan& Plan() {
    static const FaultPlan plan = ReadPlan();
    return plan;
}

// Written with the descriptors directly, so that the counts count nothing of their own.
void WriteCounts() {
    std::string text;
    for (int p = 0; p < PointCount; ++p) {
        text += std::string(PointNames[p]) + "=" + std::to_string(Calls[p]) + "\n";
    }
    text += "all=" + std::to_string(AllCalls) + "\n";
    const int file = open(Plan().CountsPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file >= 0) {
        (void)!write(file, text.data(), text.size());
        close(file);
    }
}

}  // namespace

bool FileSystemsApartInjected() {
    return Plan().FileSystemsApart;
}

bool FaultInjected(FaultPoint point) {
    const FaultPlan& plan = Plan();
    const int p = IndexOf(point);
    ++Calls[p];
    ++AllCalls;
    if (AllCalls == plan.KillingCall) {
        kill(getpid(), SIGKILL);
    }
    if (p == plan.StoppingPoint && Calls[p] == 1) {
        kill(getpid(), SIGSTOP);
    }
    if (point == FaultPoint::Write && plan.FirstFullWrite != 0 && Calls[p] >= plan.FirstFullWrite) {
        errno = ENOSPC;
        return true;
    }
    if (Calls[p] == plan.FailingCall[p]) {
        errno = EIO;
        return true;
    }
    return false;
}

bool CloseFaultInjected(int descriptor) {
    return (fcntl(descriptor, F_GETFL) & O_ACCMODE) != O_RDONLY && FaultInjected(FaultPoint::Close);
}

}  // namespace platform

#endif
