// The message catalogue and the two output routes.
#include "console/messages.h"

#include <cstring>

#include "console/progress.h"
#include "filesupport/work_files.h"
#include "platform/platform.h"
#include "state/run_state.h"

// Turns message ids into text and sends it to the console route or the output route. A template is
// expanded when it is written, with the paths and the name that Run holds then, so Run must be
// filled in before a message that shows them. A fatal message also takes away the progress and
// cleans up before its text appears, then ends the process. The expansion and the line writers
// share OutputLineBreak, so replacing it changes both.
const char* OutputLineBreak = platform::LineBreak();

namespace {

// The position of a text is its MessageId, and callers pass bare numbers: 0 for a corrupted patch,
// 7 for failed buffering, 27 for the any-key prompt. A text put in the middle would shift every id
// after it. With one text too few this would still compile and end in an empty string.
const std::string Catalogue[MessageCount] = {
    "Error, patch is corrupted!",
    "Error, writing patched file failed!",
    "Error, reading source file failed!",
    "Error, reading patchfile failed!",
    "Too many parameters!",
    "Error, opening \"%s\" for patching failed,%nthis file probably does not exist!",
    "Testmode enabled, no files will be changed.%n%n",
    "Error, buffering patchdata in temp files failed!",
    "Error, writing file \"%m\" failed!",
    "Error, opening temp file failed!",
    "%nError, access denied for replacing this file with temporary created update.%nProbably you "
    "are trying to overwrite a file currently in use. Please close all%nprograms or reboot to "
    "ensure it's not in use. Then apply the patch again!",
    "Error, internal file checksum mismatch, please contact Varnicle author!",
    "%nError, \"%p\" unreadable or not a patchfile.",
    "%nError, cannot open patchfile \"%p\" for reading!",
    "%nError, \"%p\" is no patchfile.",
    "%nError, this version of Mendrix can't apply this patch!%nFind matching version "
    "at " MENDRIX_DOWNLOAD_PAGE_ADDRESS,
    "%nThe target software for this patch cannot be found.%n%nMaybe you need to reinstall or "
    "unzip it? Make sure you have the correct%npatch for your software.",
    "%nError, patch is not applicable to \"%s\".",
    "Checking patchinfo for file \"%m\": ",
    "Skipping embedded file \"%m\".%n",
    "Writing embedded file \"%m\".%n",
    "Patching file \"%m\": ",
    "Decoding & integrity checking...%n%n",
    "%nScanning all your local hard disks for target files...%n",
    "%nTests Ok. Now applying the patch.%n%n",
    "%nOk. Patch applicable to \"%s\".%n",
    "%nSuccessful!",
    "Please press any key... ",
    "%nThe patch can be applied to \"%s\".%nDo you want to apply the patch to it?",
    "Usage: Mendrix [-t] [-auto] patchname [oldpath [newpath]]",
    "Illegal option \"%s\" used!",
    "%nError, access denied for moving this file to backup dir. Probably you%nare trying to "
    "overwrite a file currently in use. Please close all programs%nor reboot to make sure its not "
    "in use. Then apply the patch again!",
    "%nThe patch could not be applied to \"%s\".%n%nYou may have copied the patch to the wrong "
    "directory or specified an%nincorrect path. This patch can search your computer for the "
    "target to%npatch. This takes a few minutes; would you like to start it now?",
    " (y/n) ",
    "Checking if the patch can be applied to \"%s\" ...%n%n",
    "(no matching source)%nWarning, cannot create new file, but patched software will work "
    "without it.%n",
    "(no matching source)%nError, cannot create new file, but patched software won't work without "
    "it.%n",
    "(ok, already updated)%n",
    "(ok)%n",
};

// "." and ".\" read as the current directory, and a leading ".\" is dropped from a longer path.
void AppendValue(std::string& result, const std::string& value) {
    const std::string dotSeparator{'.', platform::PathSeparator};
    if (value == "." || value == dotSeparator) {
        result += "current directory";
    } else if (value.size() > 2 && value.compare(0, 2, dotSeparator) == 0) {
        // With a std::string argument the 2 is a start position, not a count: ".\bin\app" gives
        // "bin\app".
        result.append(value, 2);
    } else {
        result += value;
    }
}

}  // namespace

const std::string& MessageTemplate(MessageId id) {
    return Catalogue[static_cast<int>(id)];
}

// One pass from left to right. Inserted values are not scanned again, so a path that holds "%n" is
// shown as it stands.
std::string ExpandMessage(const std::string& messageTemplate) {
    std::string result;
    for (std::size_t i = 0; i < messageTemplate.size(); ++i) {
        const char c = messageTemplate[i];
        const char next = i + 1 < messageTemplate.size() ? messageTemplate[i + 1] : '\0';
        if (c != '%') {
            result += c;
        } else if (next == 'n') {
            result += OutputLineBreak;
            ++i;
        } else if (next == 'p' || next == 'm' || next == 's') {
            AppendValue(result, next == 'p'   ? Run.PatchPath
                                : next == 'm' ? Run.CurrentName
                                              : Run.SourcePath);
            ++i;
        } else {
            // Only the percent sign is taken, and the next character gets its own turn: "5%x"
            // stays as it is, while "%%n" gives a percent sign and a line break. A percent sign at
            // the very end comes here too, since next is then zero.
            result += '%';
        }
    }
    return result;
}

void WriteConsoleText(const std::string& text) {
    platform::WriteToConsoleRoute(text.data(), text.size());
}

void WriteConsoleLine(const std::string& text) {
    WriteConsoleText(text + OutputLineBreak);
}

void WriteOutputText(const std::string& text) {
    platform::WriteToOutputRoute(text.data(), text.size());
}

void WriteOutputLine(const std::string& text) {
    WriteOutputText(text);
    WriteOutputText(OutputLineBreak);
}

void EndLastLine() {
    if (std::strcmp(OutputLineBreak, "\n") == 0) {
        WriteOutputText(OutputLineBreak);
    }
}

void WriteMessage(MessageId id) {
    WriteOutputText(ExpandMessage(MessageTemplate(id)));
}

void WriteConsoleMessage(MessageId id) {
    WriteConsoleText(ExpandMessage(MessageTemplate(id)));
}

void FatalText(const std::string& text) {
    EndFileProgress();
    CleanUp();
    WriteConsoleLine(text);
    platform::EndProcess(platform::ExitFailure);
}

void FatalMessage(MessageId id) {
    FatalText(ExpandMessage(MessageTemplate(id)));
}

std::string DecimalText(std::int32_t n) {
    // The magnitude in 64 bits, so that the most negative value keeps all its digits.
    std::int64_t magnitude = n < 0 ? -static_cast<std::int64_t>(n) : n;
    char digits[12];
    int length = 0;
    // Digits come out lowest first and are turned round below: -120 stores 0, 2, 1 and gives
    // "-120". The test stands at the end so that 0 still yields one digit.
    do {
        digits[length++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    std::string text = n < 0 ? "-" : "";
    while (length > 0) {
        text += digits[--length];
    }
    return text;
}

std::string TextFromBuffer(const char* bytes, std::size_t count) {
    std::size_t length = 0;
    // The count is tested first, so no byte past the buffer is read when it holds no zero byte.
    while (length < count && bytes[length] != '\0') {
        ++length;
    }
    return std::string(bytes, length);
}
