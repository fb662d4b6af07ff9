# The programs bench/launcher_run.sh times beside the launcher (native and Windows builds).
set(qo_bench_dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(empty_program WIN32 ${qo_bench_dir}/empty_program.cpp
  $<TARGET_OBJECTS:qo_platform_entry>)
target_include_directories(empty_program PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(empty_program PRIVATE qo_platform)
add_executable(empty_program_startup WIN32 ${qo_bench_dir}/empty_program.cpp
  $<TARGET_OBJECTS:qo_platform_entry> $<TARGET_OBJECTS:qo_startup>)
target_link_libraries(empty_program_startup PRIVATE qo_startup_libs)
add_executable(startup_steps ${qo_bench_dir}/startup_steps.cpp
  $<TARGET_OBJECTS:qo_startup_traced>)
target_link_libraries(startup_steps PRIVATE qo_startup_libs)
target_compile_definitions(startup_steps PRIVATE QO_STARTUP_TRACE)
target_include_directories(startup_steps PRIVATE ${PROJECT_SOURCE_DIR}/src)
if(WIN32)
  add_executable(empty_program_user32 WIN32 ${qo_bench_dir}/empty_program.cpp
    $<TARGET_OBJECTS:qo_platform_entry>)
  target_link_libraries(empty_program_user32 PRIVATE qo_platform)
  target_compile_definitions(empty_program_user32 PRIVATE QO_EMPTY_WITH_USER32)
  target_include_directories(empty_program_user32 PRIVATE ${PROJECT_SOURCE_DIR}/src)
endif()
