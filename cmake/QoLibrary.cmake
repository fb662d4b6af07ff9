# The support libraries and their installed package.
#
# qo_library(<folder> SOURCES ... [HEADERS ...] [DEPS ...] [INTERNAL]): the static
# library qo_<folder> of one subsystem; its headers are reached as "<folder>/<header>"
# from src/. HEADERS are the ones a module built outside this tree may include: they
# are installed with the library, as Quorvel::<folder>; the others stay inside. An
# INTERNAL library (the launcher's own) is neither installed nor exported.
include(GNUInstallDirs)
set(QO_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/quorvel)
set(QO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvel)

# Modules link the libraries into shared objects, which on Linux needs position-
# independent code. The benchmark builds keep the libraries as the program links them.
if(QO_BENCH)
  set(qo_pic_default OFF)
else()
  set(qo_pic_default ON)
endif()
option(QO_PIC "Build the libraries position-independent, for loadable modules" ${qo_pic_default})

function(qo_library folder)
  cmake_parse_arguments(ARG "INTERNAL" "" "SOURCES;HEADERS;DEPS" ${ARGN})
  set(target qo_${folder})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
                                              $<INSTALL_INTERFACE:${QO_INSTALL_INCLUDEDIR}>)
  if(ARG_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${folder}
                                             POSITION_INDEPENDENT_CODE ${QO_PIC})
  set_property(GLOBAL APPEND PROPERTY QO_LIBRARIES ${target})
  if(NOT ARG_INTERNAL)
    qo_install_library(${target} ${folder} ${ARG_HEADERS})
  endif()
endfunction()

# qo_install_library(<target> <folder> <header>...): installs a library (or the start-up
# object) into the package, its public headers under <include>/quorvel/<folder>/.
function(qo_install_library target folder)
  set_property(TARGET ${target} PROPERTY QO_PUBLIC_HEADERS ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QO_PACKAGE_TARGETS ${target})
  install(TARGETS ${target} EXPORT QuorvelTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          OBJECTS DESTINATION ${CMAKE_INSTALL_LIBDIR}/quorvel)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE files)
  install(FILES ${files} DESTINATION ${QO_INSTALL_INCLUDEDIR}/${folder})
endfunction()

# The qo_ libraries a target declares directly.
function(qo_declared_deps target out)
  get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  set(deps)
  foreach(link IN LISTS links)
    if(link MATCHES "^qo_" AND TARGET ${link})
      list(APPEND deps ${link})
    endif()
  endforeach()
  set(${out} ${deps} PARENT_SCOPE)
endfunction()

# The libraries must form a tree: each includes only its own headers and those of the
# libraries it declares (directly or through them), the declarations have no cycle, and
# a public header includes only public headers. Checked at every configure, so a wrong
# include fails the build before anything is compiled.
function(qo_check_layering)
  get_property(libraries GLOBAL PROPERTY QO_LIBRARIES)
  get_property(packaged GLOBAL PROPERTY QO_PACKAGE_TARGETS)
  set(problems)
  set(public)
  foreach(target IN LISTS packaged)
    get_target_property(folder ${target} EXPORT_NAME)
    get_target_property(headers ${target} QO_PUBLIC_HEADERS)
    foreach(header IN LISTS headers)
      list(APPEND public ${folder}/${header})
    endforeach()
  endforeach()
  foreach(target IN LISTS libraries)
    # Everything below the library, walking its declarations; meeting the library
    # itself again is a cycle.
    qo_declared_deps(${target} pending)
    set(below)
    while(pending)
      list(POP_FRONT pending dep)
      if(dep STREQUAL target)
        list(APPEND problems "${target} depends on itself through its dependencies")
        break()
      endif()
      if(NOT dep IN_LIST below)
        list(APPEND below ${dep})
        qo_declared_deps(${dep} more)
        list(APPEND pending ${more})
      endif()
    endwhile()
    get_target_property(folder ${target} EXPORT_NAME)
    get_target_property(headers ${target} QO_PUBLIC_HEADERS)
    file(GLOB_RECURSE files RELATIVE ${PROJECT_SOURCE_DIR}/src
         ${PROJECT_SOURCE_DIR}/src/${folder}/*.h ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
    foreach(file IN LISTS files)
      file(STRINGS ${PROJECT_SOURCE_DIR}/src/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][a-z_]+/")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" included "${line}")
        string(REGEX REPLACE "/.*" "" other "${included}")
        # <sys/...> and the like are the system's, not a library of ours.
        if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${other})
          continue()
        endif()
        if(NOT other STREQUAL folder AND NOT qo_${other} IN_LIST below)
          list(APPEND problems "src/${file} includes ${included}, but ${target} does not depend on qo_${other}")
        endif()
        if(file IN_LIST public AND NOT included IN_LIST public)
          list(APPEND problems "public header src/${file} includes internal ${included}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "The libraries' layering is broken:\n  ${text}")
  endif()
endfunction()

# The package a module finds with find_package(Quorvel CONFIG REQUIRED): the libraries'
# targets as Quorvel::<folder>, a version file (which also turns a package of the other
# pointer size away), all relative to the install prefix.
function(qo_install_package)
  include(CMakePackageConfigHelpers)
  install(EXPORT QuorvelTargets NAMESPACE Quorvel:: DESTINATION ${QO_INSTALL_CMAKEDIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuorvelConfig.cmake.in
    ${PROJECT_BINARY_DIR}/QuorvelConfig.cmake INSTALL_DESTINATION ${QO_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvelConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/QuorvelConfig.cmake
                ${PROJECT_BINARY_DIR}/QuorvelConfigVersion.cmake
          DESTINATION ${QO_INSTALL_CMAKEDIR})
endfunction()
