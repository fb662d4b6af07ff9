# Windows test executables run under Wine, in a prefix of this build tree's own that is
# made once and reused by every later test run. The wine fixture starts one Wine
# session for all the tests of a run and ends it after them.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(QO_WINE_LOADER /usr/lib/wine/wine64)
else()
  set(QO_WINE_LOADER /usr/lib/wine/wine)
endif()
set(QO_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(QO_WINE_RUN ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QO_WINE_RUN} ${QO_WINE_LOADER} ${QO_WINE_PREFIX})

add_test(NAME wine_prefix COMMAND ${QO_WINE_RUN} ${QO_WINE_LOADER} ${QO_WINE_PREFIX} --start)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
add_test(NAME wine_session_end COMMAND ${QO_WINE_RUN} ${QO_WINE_LOADER} ${QO_WINE_PREFIX} --end)
set_tests_properties(wine_session_end PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)

# Each test's program is stopped a little before its own time runs out (300 s unless set),
# so that wine-run.sh can still end a hung session and start the next test on a new one.
# Any of them may end the session so, whatever else a test locks, it also locks the session.
function(qo_wine_test_properties name)
  get_test_property(${name} TIMEOUT timeout)
  if(NOT timeout)
    set(timeout 300)
  endif()
  math(EXPR limit "${timeout} - 30")
  if(limit LESS 10)
    math(EXPR limit "${timeout} / 2")
  endif()
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK wineserver)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT QO_WINE_LIMIT=${limit})
endfunction()
