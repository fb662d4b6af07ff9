# qo_library(<folder> SOURCES ... DEPS ...): the static library qo_<folder> of one
# subsystem; its headers are reached as "<folder>/<header>" from src/.
function(qo_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(qo_${folder} STATIC ${ARG_SOURCES})
  target_include_directories(qo_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(ARG_DEPS)
    target_link_libraries(qo_${folder} PUBLIC ${ARG_DEPS})
  endif()
endfunction()
