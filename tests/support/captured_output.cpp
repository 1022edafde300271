// Output capture through a file in the temporary directory: the descriptor points at the file
// until the capture is read back, then at what it pointed to before. The file's name is removed as
// soon as it is made, so that a test whose process ends inside a capture (a fatal end) leaves
// nothing behind. Windows removes no open file's name: there it goes when the capture is read back,
// from the temporary directory of Windows programs, which the test run gives each program of its
// own.
#include "support/captured_output.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

struct Capture {
    int Saved = -1;
    int File = -1;
    std::string Path;
};
Capture OutputCapture;
Capture ErrorCapture;

void BeginCapture(Capture& capture, int descriptor) {
    std::fflush(nullptr);
    capture.Path = (std::filesystem::temp_directory_path() / "captured-output-XXXXXX").string();
    capture.File = mkstemp(capture.Path.data());
    if (capture.File < 0) {
        std::perror("mkstemp");
        std::abort();
    }
    unlink(capture.Path.c_str());
    capture.Saved = dup(descriptor);
    dup2(capture.File, descriptor);
}

std::string EndCapture(Capture& capture, int descriptor) {
    std::fflush(nullptr);
    dup2(capture.Saved, descriptor);
    close(capture.Saved);
    capture.Saved = -1;
    std::string text;
    char piece[65536];
    lseek(capture.File, 0, SEEK_SET);
    for (auto n = read(capture.File, piece, sizeof piece); n > 0;
         n = read(capture.File, piece, sizeof piece)) {
        text.append(piece, static_cast<std::size_t>(n));
    }
    close(capture.File);
    capture.File = -1;
    unlink(capture.Path.c_str());
    return text;
}

}  // namespace

void CaptureStandardOutput() {
    BeginCapture(OutputCapture, STDOUT_FILENO);
}

std::string CapturedStandardOutput() {
    return EndCapture(OutputCapture, STDOUT_FILENO);
}

void CaptureStandardError() {
    BeginCapture(ErrorCapture, STDERR_FILENO);
}

std::string CapturedStandardError() {
    return EndCapture(ErrorCapture, STDERR_FILENO);
}
