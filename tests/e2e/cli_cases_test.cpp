// Command-line cases as data: each folder below tests/cli holds one run of mendrix or mendrix-make,
// with the tree it starts in and what it must give. A case folder holds
//   command    the program (mendrix or mendrix-make), then one argument per line
//   stdin      what the run reads (optional; empty without it)
//   before/    the tree the run starts in, its working directory (optional)
//   status, stdout, stderr, after/   what the run must give and leave
// Outputs show the banner as "@BANNER@", the build's settings, version and platform by their
// names ("@BANNER_NOTICE@", "@VERSION@", "@PLATFORM@" and the like), and the scratch directory as
// "@". With
// MENDRIX_REWRITE_CASES=1 the expectations are written from the runs instead, for review.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path CasesRoot = fs::path(MENDRIX_SOURCE_DIR) / "tests" / "cli";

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

std::string Shown(const ScratchDirectory& scratch, const std::string& output) {
    // The banner first: it holds the notice and the second line.
    const std::pair<std::string, std::string> settings[] = {
        {ExpectedBanner(), "@BANNER@\n"},
        {MENDRIX_BANNER_NOTICE, "@BANNER_NOTICE@"},
        {MENDRIX_BANNER_SECOND_LINE, "@BANNER_SECOND_LINE@"},
        {MENDRIX_DOWNLOAD_PAGE_ADDRESS, "@DOWNLOAD_PAGE@"},
        {std::string(" ") + MENDRIX_VERSION + "\n", " @VERSION@\n"},
        {std::string("Platform: ") + platform::PlatformName(), "Platform: @PLATFORM@"},
        {scratch.path, "@"},
    };
    std::string shown = output;
    for (const auto& [value, token] : settings) {
        shown = ReplaceAll(shown, value, token);
    }
    return shown;
}

void WriteExpectations(const fs::path& folder, const ProcessResult& result,
                       const ScratchDirectory& scratch, const fs::path& tree) {
    WriteFileBytes((folder / "status").string(), std::to_string(result.status) + "\n");
    WriteFileBytes((folder / "stdout").string(), Shown(scratch, result.out));
    WriteFileBytes((folder / "stderr").string(), Shown(scratch, result.err));
    fs::remove_all(folder / "after");
    fs::create_directories(folder / "after");
    fs::copy(tree, folder / "after", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void RunCase(const fs::path& folder) {
    const std::vector<std::string> command = Lines(ReadFileBytes((folder / "command").string()));
    ASSERT_FALSE(command.empty());
    ScratchDirectory scratch;
    const fs::path tree = fs::path(scratch.path) / "tree";
    fs::create_directories(tree);
    if (fs::exists(folder / "before")) {
        fs::copy(folder / "before", tree,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    ProcessOptions options;
    options.program = command[0] == "mendrix-make" ? MENDRIX_MAKE_BINARY : MENDRIX_BINARY;
    options.workingDirectory = tree.string();
    options.standardInput = ReadIfPresent(folder / "stdin");
    options.environment = {{"TZ", "UTC"}, {"MENDRIX_SEARCH_ROOTS", scratch.path}};
    const ProcessResult result =
        RunProgram(std::vector<std::string>(command.begin() + 1, command.end()), options);
    if (std::getenv("MENDRIX_REWRITE_CASES") != nullptr) {
        WriteExpectations(folder, result, scratch, tree);
        return;
    }
    EXPECT_EQ(std::to_string(result.status) + "\n", ReadFileBytes((folder / "status").string()));
    EXPECT_EQ(Shown(scratch, result.out), ReadFileBytes((folder / "stdout").string()));
    EXPECT_EQ(Shown(scratch, result.err), ReadFileBytes((folder / "stderr").string()));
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
    EXPECT_TRUE(result.tempLeftovers.empty());
}

std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(CasesRoot)) {
        if (entry.is_directory()) {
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
