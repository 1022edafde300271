// What this system calls a line break, and the name of the platform the program was built for.
#include "platform/platform.h"

#if defined(__linux__)
#define MENDRIX_SYSTEM_NAME "Linux"
#elif defined(__APPLE__)
#define MENDRIX_SYSTEM_NAME "macOS"
#elif defined(__FreeBSD__)
#define MENDRIX_SYSTEM_NAME "FreeBSD"
#else
#define MENDRIX_SYSTEM_NAME "POSIX"
#endif

#if defined(__x86_64__)
#define MENDRIX_MACHINE_NAME "x86_64"
#elif defined(__aarch64__)
#define MENDRIX_MACHINE_NAME "aarch64"
#elif defined(__i386__)
#define MENDRIX_MACHINE_NAME "i386"
#elif defined(__arm__)
#define MENDRIX_MACHINE_NAME "arm"
#elif defined(__riscv) && __riscv_xlen == 64
#define MENDRIX_MACHINE_NAME "riscv64"
#else
#define MENDRIX_MACHINE_NAME "unknown machine"
#endif

namespace platform {

const char* LineBreak() {
    return "\n";
}

const char* PlatformName() {
    return MENDRIX_SYSTEM_NAME " (" MENDRIX_MACHINE_NAME ")";
}

}  // namespace platform
