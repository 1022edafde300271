// What this system calls a line break, and the name of the platform the program was built for.
#include "platform/platform.h"

namespace platform {

const char* LineBreak() {
    return "\n";
}

const char* PlatformName() {
#if defined(__linux__)
#define MENDRIX_SYSTEM "Linux"
#elif defined(__APPLE__)
#define MENDRIX_SYSTEM "macOS"
#elif defined(__FreeBSD__)
#define MENDRIX_SYSTEM "FreeBSD"
#else
#define MENDRIX_SYSTEM "POSIX"
#endif
#if defined(__x86_64__)
#define MENDRIX_MACHINE "x86_64"
#elif defined(__aarch64__)
#define MENDRIX_MACHINE "aarch64"
#elif defined(__i386__)
#define MENDRIX_MACHINE "i386"
#elif defined(__arm__)
#define MENDRIX_MACHINE "arm"
#elif defined(__riscv) && __riscv_xlen == 64
#define MENDRIX_MACHINE "riscv64"
#else
#define MENDRIX_MACHINE "unknown machine"
#endif
    return MENDRIX_SYSTEM " (" MENDRIX_MACHINE ")";
}

}  // namespace platform
