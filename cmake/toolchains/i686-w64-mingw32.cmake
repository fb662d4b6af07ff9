# Cross toolchain for the product: 32-bit Windows, statically linked.
#   cmake --preset win32   (uses this file)
# Test executables run through Wine (see cmake/Wine.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QO_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
