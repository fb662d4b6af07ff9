# Cross toolchain for the 64-bit Windows test build: the same sources as the
# product, run under 64-bit Wine on hosts whose kernel cannot execute 32-bit code.
#   cmake --preset win64
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QO_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
