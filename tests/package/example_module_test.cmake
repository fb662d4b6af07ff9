# cmake -P: installs the build tree into a fresh prefix, configures and builds the example
# module against that prefix alone, and runs its host with the module. Every step must
# succeed; the host's exit code is the verdict on the sharing.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message("${out}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result})")
  endif()
endfunction()

set(prefix ${WORK}/prefix)
set(build ${WORK}/build)
file(REMOVE_RECURSE ${WORK})

run("install" ${CMAKE_COMMAND} --install ${BUILD_TREE} --prefix ${prefix})
# Nothing of the build's own flags or internals goes with it.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include/quorvel ${prefix}/include/quorvel/*)
set(internal ${headers})
list(FILTER internal INCLUDE
     REGEX "^platform/(entry\\.h|win32/|posix/)|^startup/startup_trace\\.h|^format/engine\\.h")
file(GLOB_RECURSE exported ${prefix}/*/QuorvelTargets.cmake)
file(READ ${exported} targets)
if(internal OR targets MATCHES "-W(all|error|extra)|-fsanitize|${SOURCE_TREE}|${BUILD_TREE}")
  message(FATAL_ERROR "the package carries the build's internals: ${internal}")
endif()

set(flags)
string(REPLACE ";" " " flags "${FLAGS}")
set(toolchain)
if(TOOLCHAIN)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
# Through the environment, so that the toolchain's own flags stay.
run("configure" ${CMAKE_COMMAND} -E env "CXXFLAGS=${flags}"
    ${CMAKE_COMMAND} -S ${EXAMPLE_SOURCE} -B ${build} -G ${GENERATOR} ${toolchain}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON)
file(STRINGS ${build}/CMakeCache.txt found REGEX "^Quorvel_DIR:")
if(NOT found MATCHES "${prefix}/")
  message(FATAL_ERROR "the example found the libraries elsewhere: ${found}")
endif()
run("build" ${CMAKE_COMMAND} --build ${build})

if(WINDOWS)
  # Beside the host, found by file name as a game finds its modules.
  run("host" ${EMULATOR} ${build}/game_host.exe game_module.dll)
else()
  run("host" ${EMULATOR} ${build}/game_host ${build}/game_module.so)
endif()
