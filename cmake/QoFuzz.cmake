# add_qo_fuzzer(<name> SOURCES ... LIBS ... [RUNS n])
# A fuzz target defines LLVMFuzzerTestOneInput. With QO_LIBFUZZER (the `fuzz` preset,
# clang) it links libFuzzer; elsewhere it links fuzz/replay_main.cpp, which replays files
# named on its command line or, without any, a fixed-seed stream of generated inputs, so
# the same target runs in every build, the Windows ones included. CTest runs a short,
# fixed number of inputs either way.
function(add_qo_fuzzer name)
  cmake_parse_arguments(ARG "" "RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 20000)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/fuzz)
  if(QO_LIBFUZZER)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name} COMMAND ${name} -runs=${ARG_RUNS} -seed=1 -max_len=4096)
    # The kept corpus of the long campaigns, each input run once. Named one by one: a
    # 32-bit program's directory listing fails on file systems with 64-bit inode numbers.
    file(GLOB corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}/*)
    if(corpus)
      add_test(NAME ${name}_corpus COMMAND ${name} ${corpus})
      set_tests_properties(${name}_corpus PROPERTIES LABELS fuzz)
    endif()
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME ${name} COMMAND ${name} --generate=${ARG_RUNS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
  if(COMMAND qo_wine_test_properties)
    qo_wine_test_properties(${name})
  endif()
  # Inputs that once failed, replayed on every build (libFuzzer runs named files once).
  file(GLOB regressions ${PROJECT_SOURCE_DIR}/fuzz/regressions/${name}/*)
  if(regressions)
    add_test(NAME ${name}_regressions COMMAND ${name} ${regressions})
    set_tests_properties(${name}_regressions PROPERTIES LABELS fuzz)
    if(COMMAND qo_wine_test_properties)
      qo_wine_test_properties(${name}_regressions)
    endif()
  endif()
endfunction()
