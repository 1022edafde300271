// Command-line cases as data: each folder below tests/cli holds one run of mendrix or mendrix-make,
// with the tree it starts in and what it must give. A case folder holds
//   command      the program, then one argument per line. The program is mendrix, mendrix-make,
//                or a program that the patch step made, named from the tree ("../update.exe").
//   patch        optional: a patch that this build's maker makes before the run. Its first line
//                names a folder below tests/cli/patches that holds the maker's arguments
//                (file "arguments", one per line), its inputs, and optionally their times (file
//                "times", as below; the maker stamps each new file with its time); its second
//                line the name the patch gets in the scratch directory, beside the tree
//                ("update.pat": the command names it "../update.pat" or "@/update.pat"); any
//                further lines are more arguments, given first ("--self-applying", "@APPLIER@":
//                the applier under test).
//   stdin        what the run reads (optional; empty without it)
//   environment  NAME=VALUE lines set for the run (optional); TZ is UTC and the search's disks
//                are an empty place unless it says otherwise. Search roots are separated by ":".
//   before/      the tree the run starts in, its working directory (optional)
//   status, stdout, stderr, after/   what the run must give and leave
//   times        optional: "YYYY-MM-DD HH:MM:SS NAME" (UTC), one line for each file of the tree
//                after the run that holds a time other than the run's own, as a patch gives its
//                files their time stamps
//   wine         optional: why the case cannot hold for the Windows executables; it is skipped
//                when the tests run them through Wine
//   zstd         optional: why the case needs programs that read and write compressed
//                containers; it is skipped for programs built without zstd
// In arguments and environment values "@" is the case's scratch directory (the tree is "@/tree").
// Outputs are written with LF line breaks, and name the build's settings, version and platform by
// their names ("@BANNER@", "@BANNER_NOTICE@", "@VERSION@", "@PLATFORM@" and the like). A path as
// the program shows it stands in "@[...]": "@[bin/tool.dat]" is "bin\tool.dat" on Windows, and
// "@[@/tree]" the tree; "@ERASE[...]" the backspaces, spaces and backspaces that erase that path
// from a progress line. "@LAST_LINE_END@" ends the last line of a run that the program leaves
// open on Windows. With MENDRIX_REWRITE_CASES=1 the expectations are written from the runs of the
// Linux programs instead, for review: an expectation that the run still gives is kept as it is
// written, a new one names the settings and the scratch directory, and its paths, erasures and
// last line end are to be marked by hand.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <map>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/run_fixture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path CasesRoot = fs::path(MENDRIX_SOURCE_DIR) / "tests" / "cli";
const fs::path PatchesRoot = CasesRoot / "patches";

std::string ReadIfPresent(const fs::path& path) {
    return fs::exists(path) ? ReadFileBytes(path.string()) : std::string();
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every file below root with its contents, by relative name.
std::map<std::string, std::string> TreeContents(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) {
        return tree;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_symlink()) {
            tree[fs::relative(entry.path(), root).generic_string()] =
                "link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            tree[fs::relative(entry.path(), root).generic_string()] =
                ReadFileBytes(entry.path().string());
        }
    }
    return tree;
}

// The platform the program under test names: for a Windows executable, by its machine type.
std::string ProgramPlatformName() {
    if (!RunsUnderWine()) {
        return platform::PlatformName();
    }
    return IsWindows64Program(MENDRIX_BINARY) ? "Windows (x86_64)" : "Windows (i686)";
}

// The build's settings by the names that outputs give them.
const std::vector<std::pair<std::string, std::string>>& Settings() {
    static const std::vector<std::pair<std::string, std::string>> settings = {
        {"@BANNER@\n", ExpectedBanner()},
        {"@BANNER_NOTICE@", MENDRIX_BANNER_NOTICE},
        {"@BANNER_SECOND_LINE@", MENDRIX_BANNER_SECOND_LINE},
        {"@DOWNLOAD_PAGE@", MENDRIX_DOWNLOAD_PAGE_ADDRESS},
        {"@VERSION@", MENDRIX_VERSION},
        {"@PLATFORM@", ProgramPlatformName()},
        {"@LAST_LINE_END@", ProgramLastLineEnd()},
    };
    return settings;
}

std::string WithScratch(const ScratchDirectory& scratch, const std::string& text) {
    return ReplaceAll(text, "@", scratch.Path);
}

// The marked text at the start of written ("@[...]", "@ERASE[...]", a setting's name) as the
// program under test writes it, and the length of the mark; 0 when no mark starts there.
std::size_t ExpandMark(const ScratchDirectory& scratch, const std::string& written, std::size_t at,
                       std::string& expanded) {
    for (const auto& [token, value] : Settings()) {
        if (written.compare(at, token.size(), token) == 0) {
            expanded = value;
            return token.size();
        }
    }
    const std::size_t pathEnd = written.find(']', at);
    for (const std::string opening : {"@[", "@ERASE["}) {
        if (written.compare(at, opening.size(), opening) == 0 && pathEnd != std::string::npos) {
            const std::size_t start = at + opening.size();
            const std::string shown =
                ShownPath(WithScratch(scratch, written.substr(start, pathEnd - start)));
            expanded = opening == "@[" ? shown : ExpectedErasure(shown.size());
            return pathEnd + 1 - at;
        }
    }
    return 0;
}

// What the program under test must write for an expectation as the case holds it.
std::string Expected(const ScratchDirectory& scratch, const std::string& written) {
    std::string expected;
    for (std::size_t at = 0; at < written.size();) {
        std::string expanded;
        const std::size_t mark =
            written[at] == '@' ? ExpandMark(scratch, written, at, expanded) : 0;
        if (mark > 0) {
            expected += expanded;
            at += mark;
        } else if (written[at] == '@') {
            expected += ShownPath(scratch.Path);
            ++at;
        } else {
            expected += written[at] == '\n' ? ProgramLineBreak() : std::string(1, written[at]);
            ++at;
        }
    }
    return expected;
}

// An output as a case holds it, from a run of the Linux programs: the settings and the scratch
// directory by their names. Paths and the last line end are marked by hand.
std::string Written(const ScratchDirectory& scratch, const std::string& output) {
    std::string written = ReplaceAll(output, ExpectedBanner(), "@BANNER@\n");
    for (const auto& [token, value] : Settings()) {
        if (token != "@LAST_LINE_END@" && token != "@BANNER@\n" && !value.empty()) {
            written = ReplaceAll(written, token == "@VERSION@" ? " " + value + "\n" : value,
                                 token == "@VERSION@" ? " " + token + "\n" : token);
        }
    }
    return ReplaceAll(written, scratch.Path, "@");
}

// A file's last-write time as the times file gives it.
std::string ShownTime(const fs::path& path) {
    const std::time_t seconds = static_cast<std::time_t>(ModificationTime(path.string()));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char shown[32];
    std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S", &parts);
    return shown;
}

// The times file of the tree: every file whose time is older than the run.
std::string TimesOf(const fs::path& tree, std::int64_t runStart) {
    std::string times;
    for (const auto& [name, bytes] : TreeContents(tree)) {
        if (!fs::is_symlink(tree / name) && ModificationTime((tree / name).string()) < runStart) {
            times += ShownTime(tree / name) + " " + name + "\n";
        }
    }
    return times;
}

void WriteExpectation(const ScratchDirectory& scratch, const fs::path& file,
                      const std::string& output) {
    if (!fs::exists(file) || Expected(scratch, ReadFileBytes(file.string())) != output) {
        WriteFileBytes(file.string(), Written(scratch, output));
    }
}

void WriteExpectations(const fs::path& folder, const ProcessResult& result,
                       const ScratchDirectory& scratch, const fs::path& tree,
                       const std::string& times) {
    WriteFileBytes((folder / "status").string(), std::to_string(result.Status) + "\n");
    WriteExpectation(scratch, folder / "stdout", result.Out);
    WriteExpectation(scratch, folder / "stderr", result.Err);
    fs::remove(folder / "times");
    if (!times.empty()) {
        WriteFileBytes((folder / "times").string(), times);
    }
    fs::remove_all(folder / "after");
    fs::create_directories(folder / "after");
    fs::copy(tree, folder / "after", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// Gives the files below root the times a times file names, so that the maker stamps each new file
// with its own.
void SetTimes(const fs::path& times, const fs::path& root) {
    for (const std::string& line : Lines(ReadIfPresent(times))) {
        std::tm parts{};
        std::istringstream(line.substr(0, 19)) >> std::get_time(&parts, "%Y-%m-%d %H:%M:%S");
        const timespec when = {timegm(&parts), 0};
        const timespec both[2] = {when, when};
        ASSERT_EQ(utimensat(AT_FDCWD, (root / line.substr(20)).c_str(), both, 0), 0) << line;
    }
}

// The patch step: this build's maker, run in a copy of the patch folder, writes the patch beside
// the tree.
void MakeCasePatch(const fs::path& description, const ScratchDirectory& scratch) {
    const std::vector<std::string> lines = Lines(ReadFileBytes(description.string()));
    ASSERT_GE(lines.size(), 2u) << description;
    const fs::path folder = PatchesRoot / lines[0];
    const fs::path work = fs::path(scratch.Path) / "patch";
    fs::copy(folder, work, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    SetTimes(folder / "times", work);
    std::vector<std::string> arguments;
    for (std::size_t k = 2; k < lines.size(); ++k) {
        arguments.push_back(lines[k] == "@APPLIER@" ? MENDRIX_BINARY : lines[k]);
    }
    arguments.insert(arguments.end(), {"-o", scratch / lines[1]});
    const std::vector<std::string> given = Lines(ReadFileBytes((folder / "arguments").string()));
    arguments.insert(arguments.end(), given.begin(), given.end());
    ProcessOptions options;
    options.Program = MENDRIX_CASE_MAKER;
    options.WorkingDirectory = work.string();
    options.Environment = {{"TZ", "UTC"}};
    const ProcessResult made = RunProgram(arguments, options);
    ASSERT_EQ(made.Status, 0) << made.Err;
}

std::vector<std::pair<std::string, std::string>> CaseEnvironment(const fs::path& folder,
                                                                 const ScratchDirectory& scratch) {
    std::map<std::string, std::string> environment = {
        {"TZ", "UTC"}, {"MENDRIX_SEARCH_ROOTS", scratch / "no-disk"}};
    for (const std::string& line : Lines(ReadIfPresent(folder / "environment"))) {
        const std::size_t equals = line.find('=');
        environment[line.substr(0, equals)] = WithScratch(scratch, line.substr(equals + 1));
    }
    environment["MENDRIX_SEARCH_ROOTS"] = ShownSearchRoots(environment["MENDRIX_SEARCH_ROOTS"]);
    return {environment.begin(), environment.end()};
}

void ExpectTreeAsWritten(const fs::path& tree, const fs::path& folder, const std::string& times) {
    const auto after = TreeContents(tree);
    const auto expected = TreeContents(folder / "after");
    for (const auto& [name, bytes] : expected) {
        EXPECT_EQ(after.count(name), 1u) << name << " is missing";
        if (after.count(name) == 1 && after.at(name) != bytes) {
            ADD_FAILURE() << name << " differs";
        }
    }
    for (const auto& [name, bytes] : after) {
        EXPECT_EQ(expected.count(name), 1u) << name << " was not expected";
    }
    EXPECT_EQ(times, ReadIfPresent(folder / "times"));
}

// The files of the scratch directory outside the tree: the patch and the patch step's inputs,
// which no run may change.
std::map<std::string, std::string> TreeBeside(const ScratchDirectory& scratch,
                                              const fs::path& tree) {
    std::map<std::string, std::string> beside = TreeContents(scratch.Path);
    std::erase_if(beside, [&](const auto& file) {
        return file.first.starts_with(tree.filename().string() + "/");
    });
    return beside;
}

void RunCase(const fs::path& folder) {
    if (RunsUnderWine() && fs::exists(folder / "wine")) {
        GTEST_SKIP() << ReadFileBytes((folder / "wine").string());
    }
    if (!MENDRIX_TESTED_ZSTD && fs::exists(folder / "zstd")) {
        GTEST_SKIP() << ReadFileBytes((folder / "zstd").string());
    }
    const std::vector<std::string> command = Lines(ReadFileBytes((folder / "command").string()));
    ASSERT_FALSE(command.empty());
    ScratchDirectory scratch;
    const fs::path tree = fs::path(scratch.Path) / "tree";
    fs::create_directories(tree);
    if (fs::exists(folder / "before")) {
        fs::copy(folder / "before", tree,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    if (fs::exists(folder / "patch")) {
        MakeCasePatch(folder / "patch", scratch);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
    ProcessOptions options;
    options.Program = command[0] == "mendrix"        ? MENDRIX_BINARY
                      : command[0] == "mendrix-make" ? MENDRIX_MAKE_BINARY
                                                     : (tree / command[0]).string();
    options.WorkingDirectory = tree.string();
    options.StandardInput = ReadIfPresent(folder / "stdin");
    options.Environment = CaseEnvironment(folder, scratch);
    std::vector<std::string> arguments;
    for (std::size_t k = 1; k < command.size(); ++k) {
        arguments.push_back(WithScratch(scratch, command[k]));
    }
    // Times older than this are the patch's, not the copies' that made the tree.
    const std::int64_t runStart = static_cast<std::int64_t>(std::time(nullptr)) - 60;
    const auto beside = TreeBeside(scratch, tree);
    const ProcessResult result = RunProgram(arguments, options);
    const std::string times = TimesOf(tree, runStart);
    if (std::getenv("MENDRIX_REWRITE_CASES") != nullptr && !RunsUnderWine()) {
        WriteExpectations(folder, result, scratch, tree, times);
        return;
    }
    EXPECT_EQ(std::to_string(result.Status) + "\n", ReadFileBytes((folder / "status").string()));
    EXPECT_EQ(result.Out, Expected(scratch, ReadFileBytes((folder / "stdout").string())));
    EXPECT_EQ(result.Err, Expected(scratch, ReadFileBytes((folder / "stderr").string())));
    ExpectTreeAsWritten(tree, folder, times);
    EXPECT_TRUE(TreeBeside(scratch, tree) == beside) << "a file beside the tree changed";
    EXPECT_TRUE(result.TempLeftovers.empty());
}

std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(CasesRoot)) {
        if (entry.is_directory() && entry.path() != PatchesRoot) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CliCase : public testing::TestWithParam<std::string> {};

TEST_P(CliCase, GivesWhatItExpects) {
    RunCase(CasesRoot / GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, CliCase, testing::ValuesIn(CaseNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return ReplaceAll(info.param, "-", "_");
                         });

}  // namespace
