// Runs of the fault-injection build with one failing call at a time, with a full disk, killed at
// seeded calls, and two at once on one tree; after each, what is on disk: every file old or new,
// every original kept, no success claimed that is not true, and a clean run that completes the
// job. The totals are printed and recorded; every problem found fails the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "maker/patch_maker.h"
#include "support/patch_fixture.h"
#include "support/run_fixture.h"

namespace {

// A patch, the tree it applies to and the tree a complete run leaves, by names relative to the
// target directory "app" of the run's scratch directory.
struct Scenario {
    std::string what;
    std::vector<std::uint8_t> patch;
    std::map<std::string, std::string> oldTree;
    std::map<std::string, std::string> newTree;     // with the backups
    std::map<std::string, std::int64_t> newTimes;   // of every file the patch writes
    std::string backupDir;                          // empty: no backups, as in single-file patches
    std::vector<std::string> arguments;             // "@" is the scratch directory
    std::map<std::string, std::string> sourceTree;  // in "old", for a patch applied to a new path
    // The fault-injection build takes its work directory to lie on another file system than the
    // target, and keeps the check pass's results beside their targets.
    bool workApart = false;
};

// The scenario with its work directory apart from its target.
Scenario WorkApart(Scenario s) {
    s.what += ", work directory apart";
    s.workApart = true;
    return s;
}

std::string Edited(std::string bytes, std::size_t at, const std::string& insert) {
    return bytes.insert(at, insert);
}

// Adds an entry's new file, under its name with "/", to what a complete run leaves.
void ExpectWritten(Scenario& s, const PatchEntry& entry) {
    const std::string name = TreeName(entry);
    s.newTree[name] = std::string(entry.NewBytes.begin(), entry.NewBytes.end());
    s.newTimes[name] = UtcSecondsOf(entry.Timestamp);
}

const std::string ShownInfoText = "Fault test";

// Replaced, new, embedded, optional and renamed files; bigFileSize adds a patched file of that
// size, so that a run lasts long enough for another to meet it.
Scenario DirectoryScenario(std::size_t bigFileSize = 0) {
    Scenario s;
    s.what = "directory";
    s.backupDir = "Backup";
    s.arguments = {"@/update.pat", "@/app"};
    const std::string readme = Pattern(3000, 21);
    const std::string tool = Pattern(20000, 22);
    const std::string core = Pattern(8000, 27);
    s.oldTree = {{"readme.txt", readme},
                 {"bin/tool.dat", tool},
                 {"docs/manual.txt", "the old manual\r\n"},
                 {"lib/core-old.dat", core}};
    std::vector<PatchEntry> entries = {
        // The tree holds the first of two old versions.
        PatchedFile("readme.txt", {readme, Edited(readme, 100, "second")},
                    Edited(Edited(readme, 100, "second"), 2000, "new"),
                    DosTime(2024, 3, 1, 12, 0, 0)),
        PatchedFile("bin\\tool.dat", {tool},
                    tool.substr(0, 9000) + Pattern(500, 23) + tool.substr(9500),
                    DosTime(2024, 3, 2, 8, 30, 0)),
        EmbeddedFile("docs\\manual.txt", Pattern(4000, 24), DosTime(2024, 3, 3, 9, 0, 0)),
        EmbeddedFile("docs\\new.txt", "A new file.\r\n", DosTime(2024, 3, 4, 10, 0, 0)),
        PatchedFile("extras\\sample.txt", {Pattern(1000, 26)}, Pattern(1000, 25),
                    DosTime(2024, 3, 5, 11, 0, 0)),
        PatchedFile("lib\\core.dat", {core}, core + "tail", DosTime(2024, 3, 6, 12, 0, 0)),
        PatchedFile("docs\\readme-copy.txt", {readme}, Edited(readme, 0, "copy "),
                    DosTime(2024, 3, 8, 14, 0, 0)),
    };
    // Absent from the tree: the run warns and goes on.
    entries[4].Optional = true;
    // Called lib/core-old.dat in the old tree, which keeps that file.
    entries[5].Versions[0].Name = "lib\\core-old.dat";
    // Made from the old readme.txt, which an earlier entry replaces: the installations waiting for
    // their flush are put in place first, and the old file is read from the backup directory.
    entries[6].Versions[0].Name = "readme.txt";
    if (bigFileSize > 0) {
        const std::string big = Pattern(bigFileSize, 28);
        s.oldTree["data/big.dat"] = big;
        entries.push_back(PatchedFile("data\\big.dat", {big},
                                      Edited(big, bigFileSize / 2, "changed"),
                                      DosTime(2024, 3, 7, 13, 0, 0)));
    }
    for (const PatchEntry& entry : entries) {
        if (!entry.Optional) {
            ExpectWritten(s, entry);
        }
    }
    for (const auto& [name, bytes] : s.oldTree) {
        if (s.newTimes.count(name) != 0) {
            s.newTree[s.backupDir + "/" + name] = bytes;
        } else {
            s.newTree[name] = bytes;
        }
    }
    PatchSettings settings;
    settings.InfoText = ShownInfoText + "#%";
    s.patch = MakePatch({settings, entries});
    return s;
}

// The directory patch applied from "old" to the new path "app": every file the patch writes is
// new there, and nothing else is.
Scenario NewPathScenario() {
    Scenario s = DirectoryScenario();
    s.what = "directory to a new path";
    s.arguments = {"@/update.pat", "@/old", "@/app"};
    s.sourceTree.swap(s.oldTree);
    std::map<std::string, std::string> written;
    for (const auto& [name, seconds] : s.newTimes) {
        written[name] = s.newTree.at(name);
    }
    s.newTree.swap(written);
    return s;
}

// A tree patch that the maker made from trees on disk, with its release manifest: two patched
// files, a new one, an unchanged one the patch leaves out, and files the new release no longer
// has, one beside the others and two that leave a nested directory empty. In place, each of those
// goes to the backup directory and the directories they leave go; to a new path, the unchanged
// file is copied there.
Scenario ReleaseScenario(bool toNewPath) {
    const std::string readme = Pattern(3000, 41);
    const std::string tool = Pattern(20000, 42);
    const std::string same = Pattern(1500, 43);
    const std::map<std::string, std::string> oldTree = {{"readme.txt", readme},
                                                        {"bin/tool", tool},
                                                        {"lib/same.js", same},
                                                        {"gone.txt", Pattern(900, 44)},
                                                        {"lib/old/a.js", Pattern(700, 45)},
                                                        {"lib/old/deep/b.js", Pattern(600, 46)}};
    const std::map<std::string, std::string> release = {
        {"readme.txt", Edited(readme, 1000, "release 2")},
        {"bin/tool", tool.substr(0, 9000) + Pattern(500, 47) + tool.substr(9500)},
        {"lib/same.js", same},
        {"docs/new.txt", "A new file.\n"}};
    ScratchDirectory making;
    for (const auto& [tree, directory] : {std::pair(&oldTree, "old/"), {&release, "new/"}}) {
        for (const auto& [name, bytes] : *tree) {
            const std::string path = making / (directory + name);
            MakeDirectories(path.substr(0, path.rfind('/')));
            WriteFileBytes(path, bytes);
        }
    }
    ProcessOptions options;
    options.Program = MENDRIX_MAKE_BINARY;
    options.WorkingDirectory = making.Path;
    options.Environment = {{"TZ", "UTC"}};
    const ProcessResult made = RunProgram({"--info", ShownInfoText + "#%", "--timestamp",
                                           "2024-03-01 12:00:00", "-o", "p.pat", "new", "old"},
                                          options);
    EXPECT_EQ(made.Status, 0) << made.Err;
    const std::string patch = ReadFileBytes(making / "p.pat");
    const std::int64_t stamp = UtcSecondsOf(DosTime(2024, 3, 1, 12, 0, 0));

    Scenario s;
    s.what = toNewPath ? "release to a new path" : "release";
    s.backupDir = "Backup";
    s.patch.assign(patch.begin(), patch.end());
    s.newTree = release;
    for (const char* name : {"readme.txt", "bin/tool", "docs/new.txt"}) {
        s.newTimes[name] = stamp;
    }
    if (toNewPath) {
        s.arguments = {"@/update.pat", "@/old", "@/app"};
        s.sourceTree = oldTree;
        return s;
    }
    s.arguments = {"@/update.pat", "@/app"};
    s.oldTree = oldTree;
    for (const auto& [name, bytes] : oldTree) {
        if (name != "lib/same.js") {
            s.newTree[s.backupDir + "/" + name] = bytes;
        }
    }
    return s;
}

Scenario SingleFileScenario() {
    Scenario s;
    s.what = "single-file";
    s.arguments = {"@/update.pat", "@/app/tool.bin"};
    const std::string old = Pattern(30000, 31);
    const std::string second = Edited(old, 5000, "second version");
    s.oldTree = {{"tool.bin", old}};
    PatchEntry entry =
        PatchedFile("tool.bin", {old, second}, Edited(second, 20000, "third") + "tail",
                    DosTime(2024, 4, 1, 12, 0, 0));
    ExpectWritten(s, entry);
    PatchSettings settings;
    settings.DirectoryPatch = false;
    settings.InfoText = ShownInfoText + "#%";
    s.patch = MakePatch({settings, {entry}});
    return s;
}

// The old tree in "app" (and the source tree in "old"), the patch and an empty temporary
// directory.
void PlaceScenario(const Scenario& s, const ScratchDirectory& scratch) {
    for (const auto& [tree, directory] : {std::pair(&s.oldTree, "app/"), {&s.sourceTree, "old/"}}) {
        for (const auto& [name, bytes] : *tree) {
            const std::string path = scratch / (directory + name);
            MakeDirectories(path.substr(0, path.rfind('/')));
            WriteFileBytes(path, bytes);
        }
    }
    WriteFileBytes(scratch / "update.pat", s.patch);
    MakeDirectories(scratch / "tmp");
}

ProcessOptions RunOptions(const ScratchDirectory& scratch, const std::string& program) {
    ProcessOptions options;
    options.Program = program;
    options.WorkingDirectory = scratch.Path;
    options.TmpDir = scratch / "tmp";
    options.Environment = {{"TZ", "UTC"}, {"MENDRIX_SEARCH_ROOTS", scratch / "disk"}};
    return options;
}

struct FaultRun {
    ProcessResult result;
    std::map<std::string, std::uint64_t> counts;  // calls per point and "all"; empty when killed
};

// One run of the fault-injection build with the faults asked for ("" for none), counting calls.
FaultRun RunUnderFaults(const Scenario& s, const ScratchDirectory& scratch,
                        const std::string& faults) {
    ProcessOptions options = RunOptions(scratch, MENDRIX_FAULTS_BINARY);
    std::string plan = faults.empty() ? "count" : faults + ",count";
    if (s.workApart) {
        plan = "apart," + plan;
    }
    options.Environment.push_back({"MENDRIX_FAULTS", plan});
    options.Environment.push_back({"MENDRIX_FAULT_COUNTS", scratch / "counts"});
    FaultRun run;
    run.result = RunProgram(WithScratchPath(scratch, s.arguments), options);
    std::ifstream counts(scratch / "counts");
    std::string line;
    while (std::getline(counts, line)) {
        const std::size_t equals = line.find('=');
        run.counts[line.substr(0, equals)] = std::stoull(line.substr(equals + 1));
    }
    std::remove((scratch / "counts").c_str());
    return run;
}

ProcessResult RunWithoutFaults(const Scenario& s, const ScratchDirectory& scratch) {
    return RunProgram(WithScratchPath(scratch, s.arguments), RunOptions(scratch, MENDRIX_BINARY));
}

std::vector<std::string> NamesWithDirectories(const std::map<std::string, std::string>& files) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : files) {
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            names.insert(name.substr(0, slash + 1));
        }
        names.insert(name);
    }
    return {names.begin(), names.end()};
}

bool Holds(const std::string& path, const std::string& bytes) {
    return PathExists(path) && ReadFileBytes(path) == bytes;
}

// Exactly the files of a complete run, with the time stamps of the written ones.
bool IsExactlyNew(const Scenario& s, const std::string& app) {
    if (ListTree(app) != NamesWithDirectories(s.newTree)) {
        return false;
    }
    for (const auto& [name, bytes] : s.newTree) {
        if (!Holds(app + "/" + name, bytes)) {
            return false;
        }
    }
    for (const auto& [name, seconds] : s.newTimes) {
        if (ModificationTime(app + "/" + name) != seconds) {
            return false;
        }
    }
    return true;
}

using Problems = std::set<std::string>;

// Every written file complete, old or new, and none missing; every original in place or in the
// backup directory, and nothing else there.
void CheckEveryFileOldOrNew(const Scenario& s, const std::string& app, Problems& problems) {
    for (const auto& [name, bytes] : s.newTree) {
        if (!s.backupDir.empty() && name.starts_with(s.backupDir + "/")) {
            continue;
        }
        const std::string path = app + "/" + name;
        const auto old = s.oldTree.find(name);
        if (!PathExists(path)) {
            if (old != s.oldTree.end()) {
                problems.insert("target missing");
            }
        } else if (!Holds(path, s.newTree.at(name)) &&
                   (old == s.oldTree.end() || !Holds(path, old->second))) {
            problems.insert("target neither old nor new");
        }
    }
    if (s.backupDir.empty()) {
        return;
    }
    for (const auto& [name, bytes] : s.oldTree) {
        const std::string backup = app + "/" + s.backupDir + "/" + name;
        if (!Holds(app + "/" + name, bytes) && !Holds(backup, bytes)) {
            problems.insert("original lost");
        }
        if (PathExists(backup) && !Holds(backup, bytes)) {
            problems.insert("backup is not the original");
        }
    }
}

// A run that claims success must have done the whole job, its temporary files removed when
// checkTemp says so.
void CheckClaimedSuccess(const Scenario& s, const ScratchDirectory& scratch,
                         const ProcessResult& result, bool failureIsInvisible, bool checkTemp,
                         Problems& problems) {
    const bool claimed =
        result.Status == 0 || result.Out.find(SuccessfulMessage) != std::string::npos;
    const bool tempLeft = checkTemp && !result.TempLeftovers.empty();
    if (claimed && failureIsInvisible) {
        problems.insert("success claimed after a failed flush or close");
    } else if (claimed && (!IsExactlyNew(s, scratch / "app") || tempLeft)) {
        problems.insert("success claimed, job not done");
    }
}

// The last line a run wrote on the console route, for the examples of a report.
std::string LastConsoleLine(const ProcessResult& result) {
    std::string text = result.Err;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text.substr(text.find_last_of('\n') + 1);
}

// How a run ended, with its message when it failed, for the examples of a report.
std::string Outcome(const ProcessResult& result) {
    const std::string status = "status " + std::to_string(result.Status);
    return result.Status == 1 ? status + " \"" + LastConsoleLine(result) + "\"" : status;
}

// After the faulted run: a run without faults completes the job and keeps every original.
ProcessResult CheckRerun(const Scenario& s, const ScratchDirectory& scratch, bool checkTemp,
                         Problems& problems) {
    ProcessResult rerun = RunWithoutFaults(s, scratch);
    if (rerun.Status != 0 || rerun.Out.find(SuccessfulMessage) == std::string::npos) {
        problems.insert("rerun failed");
    }
    for (const auto& [name, bytes] : s.oldTree) {
        if (!s.backupDir.empty() && s.newTimes.count(name) != 0 &&
            !Holds(scratch / ("app/" + s.backupDir + "/" + name), bytes)) {
            problems.insert("rerun: original not in the backup directory");
        }
    }
    if (!IsExactlyNew(s, scratch / "app")) {
        problems.insert("rerun: tree not exactly new");
    }
    if (checkTemp && !rerun.TempLeftovers.empty()) {
        problems.insert("rerun: temporary files left");
    }
    return rerun;
}

// Runs, faults and problems of one kind of fault over one scenario.
struct Tally {
    std::string label;
    int runs = 0;
    int faults = 0;
    int runsWithProblems = 0;
    std::map<std::string, int> problems;  // runs that showed each problem
    std::vector<std::string> examples;
};

constexpr std::size_t MostExamples = 3;

void Record(Tally& tally, const std::string& run, const Problems& problems) {
    if (problems.empty()) {
        return;
    }
    ++tally.runsWithProblems;
    std::string kinds;
    for (const std::string& problem : problems) {
        ++tally.problems[problem];
        kinds += (kinds.empty() ? "" : ", ") + problem;
    }
    if (tally.examples.size() < MostExamples) {
        tally.examples.push_back(run + ": " + kinds);
    }
}

// Prints the tally, records it for the test report, and fails on any problem.
void Report(const Tally& tally) {
    std::string line = tally.label + ": " + std::to_string(tally.runs) + " runs, " +
                       std::to_string(tally.faults) + " faults, " +
                       std::to_string(tally.runsWithProblems) + " with problems";
    for (const auto& [problem, count] : tally.problems) {
        line += "; " + problem + " " + std::to_string(count);
    }
    std::printf("[ FAULTS   ] %s\n", line.c_str());
    testing::Test::RecordProperty(tally.label, line);
    std::string examples;
    for (const std::string& example : tally.examples) {
        examples += "\n  " + example;
    }
    EXPECT_EQ(tally.runsWithProblems, 0) << line << examples;
}

struct FaultKind {
    const char* name;     // as MENDRIX_FAULTS names it
    const char* counted;  // the point whose count says whether the fault was met
    bool invisible;       // a failure no file shows: the run itself must report it
};

const FaultKind FaultKinds[] = {
    {"create", "create", false},       {"write", "write", false}, {"flush", "flush", true},
    {"close", "close", true},          {"move", "move", false},   {"delete", "delete", false},
    {"timestamp", "timestamp", false}, {"full", "write", false},  {"read", "read", false},
};

constexpr int MostCalls = 100000;
constexpr int KilledStatus = 128 + 9;

// The k-th call fails, for every k until a run makes fewer than k calls of the point. A failed
// delete may leave a work file that only a later run can remove, so after such a fault the
// temporary directory is checked after the rerun.
Tally RunEveryFault(const Scenario& s, const FaultKind& kind) {
    Tally tally;
    tally.label = s.what + " " + kind.name;
    const bool deleteFault = std::string(kind.name) == "delete";
    for (int k = 1; k < MostCalls; ++k) {
        ScratchDirectory scratch;
        PlaceScenario(s, scratch);
        const std::string faults = std::string(kind.name) + "=" + std::to_string(k);
        const FaultRun run = RunUnderFaults(s, scratch, faults);
        if (run.counts.empty()) {
            Record(tally, faults, {"the run ended without its counts"});
            break;
        }
        if (run.counts.at(kind.counted) < static_cast<std::uint64_t>(k)) {
            break;
        }
        ++tally.runs;
        ++tally.faults;
        Problems problems;
        CheckEveryFileOldOrNew(s, scratch / "app", problems);
        CheckClaimedSuccess(s, scratch, run.result, kind.invisible, !deleteFault, problems);
        if (!deleteFault && !run.result.TempLeftovers.empty()) {
            problems.insert("temporary files left");
        }
        const ProcessResult rerun = CheckRerun(s, scratch, deleteFault, problems);
        Record(tally, faults + " (" + Outcome(run.result) + ", rerun " + Outcome(rerun) + ")",
               problems);
    }
    return tally;
}

// The harness measures nothing unless the plan is followed: a fault asked for is met, and a plan
// that cannot be read stops the run before it starts.
TEST(FaultInjection, RunsFollowTheFaultPlan) {
    struct PlanCase {
        const char* faults;
        int status;
        const char* errEnd;  // a refused plan's message; a failing run's own is the program's
    };
    const PlanCase cases[] = {
        {"write=1", 1, ""},
        {"full=1", 1, ""},
        {"timestamp=9,write=1", 1, ""},
        {"kill=1", KilledStatus, ""},
        {"apart,write=1", 1, ""},
        {"write", 125, "MENDRIX_FAULTS: cannot use \"write\"\n"},
        {"rename=1", 125, "MENDRIX_FAULTS: cannot use \"rename=1\"\n"},
    };
    const Scenario s = SingleFileScenario();
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.faults);
        ScratchDirectory scratch;
        PlaceScenario(s, scratch);
        const FaultRun run = RunUnderFaults(s, scratch, c.faults);
        EXPECT_EQ(run.result.Status, c.status);
        EXPECT_TRUE(run.result.Err.ends_with(c.errEnd)) << run.result.Err;
    }
}

TEST(FaultInjection, EveryFailingCallLeavesEveryFileOldOrNew) {
    int runs = 0;
    int runsWithProblems = 0;
    for (const Scenario& s :
         {DirectoryScenario(), NewPathScenario(), SingleFileScenario(), ReleaseScenario(false),
          ReleaseScenario(true), WorkApart(DirectoryScenario()), WorkApart(SingleFileScenario()),
          WorkApart(ReleaseScenario(false))}) {
        ScratchDirectory scratch;
        PlaceScenario(s, scratch);
        const FaultRun clean = RunUnderFaults(s, scratch, "");
        ASSERT_EQ(clean.result.Status, 0) << s.what << clean.result.Err;
        ASSERT_TRUE(IsExactlyNew(s, scratch / "app")) << s.what;
        for (const FaultKind& kind : FaultKinds) {
            const Tally tally = RunEveryFault(s, kind);
            Report(tally);
            runs += tally.runs;
            runsWithProblems += tally.runsWithProblems;
        }
    }
    std::printf("[ FAULTS   ] all failing calls: %d runs with a fault, %d with problems\n", runs,
                runsWithProblems);
}

// An old file larger than the decoder's cache of it is checked and decoded through that cache, and
// its result is read back from the file as it is decoded: a read failing at any point of either
// leaves every file old or new.
TEST(FaultInjection, EveryFailingReadOfALargeFileLeavesEveryFileOldOrNew) {
    constexpr std::size_t LargerThanTheCache = (std::size_t{12} << 20) + 3000;
    Scenario s = DirectoryScenario(LargerThanTheCache);
    s.what = "directory with a large file";
    const FaultKind reads = {"read", "read", false};
    const Tally tally = RunEveryFault(s, reads);
    Report(tally);
    EXPECT_GT(tally.faults, 0);
}

// A large result's flushes start while it is still being decoded, in the check pass that keeps it,
// and again as it waits for its installation: a failure of any of them, as of the last flush, ends
// the run before the file is installed, though the file is flushed at last through another
// descriptor than the one its early flushes were started on.
TEST(FaultInjection, EveryFailingFlushOfALargeFileIsReported) {
    constexpr std::size_t SeveralFlushPieces = (std::size_t{3} << 20) + 3000;
    Scenario s = DirectoryScenario(SeveralFlushPieces);
    s.what = "directory with a file flushed in pieces";
    const FaultKind flushes = {"flush", "flush", true};
    for (const Scenario& scenario : {s, WorkApart(s)}) {
        const Tally tally = RunEveryFault(scenario, flushes);
        Report(tally);
        EXPECT_GT(tally.faults, 0);
    }
}

// A backup begins as a second name of the installed file; a move that fails after it must take
// that name away again, or the backup would change with the file it keeps. After each failed
// move, every file of the tree has one name.
void ExpectEveryFailedMoveLeavesOneName(const Scenario& s) {
    int failedMoves = 0;
    for (int k = 1; k < MostCalls; ++k) {
        SCOPED_TRACE(s.what + " move=" + std::to_string(k));
        ScratchDirectory scratch;
        PlaceScenario(s, scratch);
        const FaultRun run = RunUnderFaults(s, scratch, "move=" + std::to_string(k));
        ASSERT_FALSE(run.counts.empty());
        if (run.counts.at("move") < static_cast<std::uint64_t>(k)) {
            break;
        }
        ++failedMoves;
        for (const std::string& name : ListTree(scratch / "app")) {
            struct stat status;
            ASSERT_EQ(lstat((scratch / ("app/" + name)).c_str(), &status), 0) << name;
            if (S_ISREG(status.st_mode)) {
                EXPECT_EQ(status.st_nlink, 1u) << name;
            }
        }
    }
    EXPECT_GT(failedMoves, 0);
}

TEST(FaultInjection, AFailedMoveLeavesEveryFileWithOneName) {
    for (const Scenario& s : {DirectoryScenario(), ReleaseScenario(false)}) {
        ExpectEveryFailedMoveLeavesOneName(s);
    }
}

constexpr unsigned KillSeed = 20261222;
constexpr std::size_t KillPoints = 200;

// Kill points drawn with a fixed seed among the calls of a clean run: every call when it makes no
// more than the number of points.
std::vector<std::uint64_t> SeededKillPoints(std::uint64_t calls) {
    std::vector<std::uint64_t> points;
    for (std::uint64_t k = 1; k <= calls; ++k) {
        points.push_back(k);
    }
    std::mt19937 generator(KillSeed);
    std::shuffle(points.begin(), points.end(), generator);
    points.resize(std::min(points.size(), KillPoints));
    std::sort(points.begin(), points.end());
    return points;
}

TEST(FaultInjection, KilledRunsLeaveEveryFileOldOrNew) {
    for (const Scenario& s :
         {DirectoryScenario(), NewPathScenario(), SingleFileScenario(), ReleaseScenario(false),
          ReleaseScenario(true), WorkApart(DirectoryScenario()), WorkApart(SingleFileScenario())}) {
        ScratchDirectory scratch;
        PlaceScenario(s, scratch);
        const std::uint64_t calls = RunUnderFaults(s, scratch, "").counts.at("all");
        Tally tally;
        tally.label = s.what + " kill (seed " + std::to_string(KillSeed) + ", " +
                      std::to_string(calls) + " calls)";
        for (const std::uint64_t k : SeededKillPoints(calls)) {
            ScratchDirectory killed;
            PlaceScenario(s, killed);
            const std::string faults = "kill=" + std::to_string(k);
            const FaultRun run = RunUnderFaults(s, killed, faults);
            ++tally.runs;
            Problems problems;
            if (run.result.Status != KilledStatus) {
                problems.insert("not killed");
            } else {
                ++tally.faults;
            }
            CheckEveryFileOldOrNew(s, killed / "app", problems);
            CheckClaimedSuccess(s, killed, run.result, false, false, problems);
            const ProcessResult rerun = CheckRerun(s, killed, false, problems);
            Record(tally, faults + " (" + Outcome(run.result) + ", rerun " + Outcome(rerun) + ")",
                   problems);
        }
        Report(tally);
    }
}

constexpr int ConcurrentTrials = 10;
constexpr std::size_t ConcurrentFileSize = 8 << 20;

// Two runs on one tree started together: both end, the tree is the new one with every original
// in the backup directory, and a run that does not complete says why.
TEST(FaultInjection, TwoRunsAtOnceLeaveTheNewTree) {
    const Scenario s = DirectoryScenario(ConcurrentFileSize);
    Tally tally;
    tally.label = "directory two runs at once";
    int bothCompleted = 0;
    for (int trial = 0; trial < ConcurrentTrials; ++trial) {
        ScratchDirectory scratch;
        PlaceScenario(s, scratch);
        ProcessResult results[2];
        std::thread first([&] { results[0] = RunWithoutFaults(s, scratch); });
        std::thread second([&] { results[1] = RunWithoutFaults(s, scratch); });
        first.join();
        second.join();
        ++tally.runs;
        Problems problems;
        int completed = 0;
        for (const ProcessResult& result : results) {
            const bool successful = result.Out.find(SuccessfulMessage) != std::string::npos;
            if (result.Status == 0 && successful) {
                ++completed;
            } else if (result.Status != 1 || successful ||
                       result.Err.size() <= ExpectedOpening(ShownInfoText).size()) {
                // A run that does not complete ends with a message after the opening.
                problems.insert("a run ended without success or a message");
            }
        }
        bothCompleted += completed == 2;
        if (completed == 0) {
            problems.insert("neither run completed");
        }
        CheckEveryFileOldOrNew(s, scratch / "app", problems);
        if (!IsExactlyNew(s, scratch / "app")) {
            problems.insert("tree not exactly new");
        }
        if (!ListTree(scratch / "tmp").empty()) {
            problems.insert("temporary files left");
        }
        Record(tally,
               "trial " + std::to_string(trial) + " (" + Outcome(results[0]) + ", " +
                   Outcome(results[1]) + ")",
               problems);
    }
    std::printf("[ FAULTS   ] two runs at once: both completed in %d of %d trials\n", bothCompleted,
                ConcurrentTrials);
    Report(tally);
}

}  // namespace
