# Windows test executables run under Wine, in a prefix of this build tree's own that is
# made once (by the wine_prefix fixture) and reused by every later test run.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(QO_WINE_LOADER /usr/lib/wine/wine64)
else()
  set(QO_WINE_LOADER /usr/lib/wine/wine)
endif()
set(QO_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(QO_WINE_RUN ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QO_WINE_RUN} ${QO_WINE_LOADER} ${QO_WINE_PREFIX})

add_test(NAME wine_prefix COMMAND ${QO_WINE_RUN} ${QO_WINE_LOADER} ${QO_WINE_PREFIX} --init)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)

function(qo_wine_test_properties name)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wineserver)
endfunction()
