// The appended-patch test, the command line and the usage line.
#include "driver/command_line.h"

#include <cstdint>

#include "console/messages.h"
#include "container/container_format.h"
#include "driver/version.h"
#include "filesupport/file_handle.h"
#include "state/run_state.h"

void DetectEmbeddedPatch(const std::string& ownPath) {
    Run.EmbeddedPatch = false;
    // Only the last four bytes decide; the container itself is validated when the patch is opened.
    FileHandle own;
    std::uint8_t magic[4];
    if (OpenForReading(ownPath, own) && SetFilePosition(own, FileSizeOf(own) - 4) &&
        ReadBlock(own, magic, 4) && LoadU32(magic) == PatchMagic) {
        Run.PatchPath = ownPath;
        Run.AutoSearch = true;
        Run.EmbeddedPatch = true;
    }
    CloseFile(own);
}

namespace {

// The slot of the newpath argument.
constexpr int NewPathSlot = 2;

// The version text on standard output, then status 0.
[[noreturn]] void ShowVersion() {
    WriteOutputText(VersionText("mendrix"));
    platform::EndProcess(platform::ExitSuccess);
}

}  // namespace

void ParseCommandLine(const std::vector<std::string>& arguments) {
    Run.TestMode = false;
    Run.SourcePath.assign(1, '.');
    Run.TargetPath.assign(1, '.');
    int slot = Run.EmbeddedPatch ? 1 : 0;
    // An empty argument fills a slot like any other: a lone quote at the end of a Windows command
    // line, or an empty shell argument, names a path that the run then refuses, where dropping it
    // would patch in place. Only an empty quoted pair is no argument, and the splitting skips it.
    for (const std::string& argument : arguments) {
        if (!argument.empty() && argument[0] == '-') {
            if (argument == "-h" || argument == "--help") {
                ShowUsage(platform::ExitSuccess);
            } else if (argument == "--version") {
                ShowVersion();
            } else if (argument == "--verify") {
                Run.VerifyMode = true;
            } else if (argument == "-t") {
                Run.TestMode = true;
            } else if (argument == "-auto") {
                Run.AutoSearch = true;
            } else {
                Run.SourcePath = argument;
                WriteConsoleMessage(MessageId::IllegalOption);
                ShowUsage(platform::ExitFailure);
            }
            continue;
        }
        switch (slot++) {
            case 0:
                Run.PatchPath = argument;
                break;
            case 1:
                Run.SourcePath = argument;
                Run.TargetPath = argument;
                break;
            case 2:
                Run.TargetPath = argument;
                break;
            default:
                WriteConsoleMessage(MessageId::TooManyParameters);
                ShowUsage(platform::ExitFailure);
        }
    }
    // A verification takes one tree, which it reads where it is.
    if (Run.VerifyMode && slot > NewPathSlot) {
        WriteConsoleMessage(MessageId::TooManyParameters);
        ShowUsage(platform::ExitFailure);
    }
}

void ShowUsage(platform::ExitStatus status) {
    WriteMessage(MessageId::Usage);
    EndLastLine();
    platform::EndProcess(status);
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    auto isSeparator = [](char c) {
        return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32;
    };
    std::vector<std::string> arguments;
    std::size_t i = 0;
    const std::size_t n = commandLine.size();
    while (true) {
        // Separators, and empty quoted pairs with the separators around them, come before an
        // argument.
        while (i < n && (isSeparator(commandLine[i]) ||
                         (commandLine[i] == '"' && i + 1 < n && commandLine[i + 1] == '"'))) {
            i += commandLine[i] == '"' ? 2 : 1;
        }
        if (i >= n) {
            break;
        }
        std::string argument;
        bool quoted = false;
        for (; i < n && (quoted || !isSeparator(commandLine[i])); ++i) {
            if (commandLine[i] == '"') {
                quoted = !quoted;
            } else {
                argument += commandLine[i];
            }
        }
        arguments.push_back(argument);
    }
    // The first argument is the program name as typed.
    if (!arguments.empty()) {
        arguments.erase(arguments.begin());
    }
    return arguments;
}
