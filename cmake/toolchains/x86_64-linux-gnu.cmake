# 64-bit Linux build with the host compiler, for timing on the processor itself: the
# 32-bit builds run under a user-mode emulator on some hosts, which distorts costs.
#   cmake --preset bench-hw
set(CMAKE_C_FLAGS_INIT "-m64")
set(CMAKE_CXX_FLAGS_INIT "-m64")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m64")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m64")
set(CMAKE_LIBRARY_ARCHITECTURE x86_64-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/i386-linux-gnu)
