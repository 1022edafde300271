// Output capture through a file in TMPDIR: the descriptor points at the file until the capture is
// read back, then at what it pointed to before.
#include "support/captured_output.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

struct Capture {
    int Saved = -1;
    std::string Path;
};
Capture OutputCapture;
Capture ErrorCapture;

void BeginCapture(Capture& capture, int descriptor) {
    std::fflush(nullptr);
    const char* base = std::getenv("TMPDIR");
    capture.Path =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/captured-output-XXXXXX";
    const int file = mkstemp(capture.Path.data());
    if (file < 0) {
        std::perror("mkstemp");
        std::abort();
    }
    capture.Saved = dup(descriptor);
    dup2(file, descriptor);
    close(file);
}

std::string EndCapture(Capture& capture, int descriptor) {
    std::fflush(nullptr);
    dup2(capture.Saved, descriptor);
    close(capture.Saved);
    capture.Saved = -1;
    std::ifstream in(capture.Path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
