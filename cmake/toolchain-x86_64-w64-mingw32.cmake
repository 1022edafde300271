# The Windows build for x86_64; see mingw-w64-toolchain.cmake.
set(MENDRIX_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-toolchain.cmake)
