# add_qo_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program (native Release).
# Benchmarks are not tests: they print ratios against their peers in the same run.
find_package(benchmark REQUIRED)
function(add_qo_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
endfunction()
