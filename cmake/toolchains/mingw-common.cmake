# Shared part of the mingw-w64 toolchain files. The -posix compiler variant is
# used because the tests start std::threads; winpthreads is linked statically.
set(CMAKE_C_COMPILER ${QO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QO_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
