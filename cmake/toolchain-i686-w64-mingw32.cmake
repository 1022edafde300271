# The Windows build for i686, the 32-bit one; see mingw-w64-toolchain.cmake.
set(MENDRIX_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-toolchain.cmake)
