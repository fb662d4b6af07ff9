# Cross toolchain for the 64-bit Windows test build: the same sources as the
# product, tested under 64-bit Wine beside it, for the faults only 64-bit code shows.
#   cmake --preset win64
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QO_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
