# The Windows layer: the unit tests and the host's system tests against the
# cross-built program, run under Wine (see scripts/wine-run.sh). Included
# from tests/CMakeLists.txt in the Windows build only.

# GoogleTest from Debian's sources, built with the cross compiler.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
target_compile_options(gtest PRIVATE -Wno-error)
target_compile_options(gtest_main PRIVATE -Wno-error)

# Wine shows the build machine's file system as drive Z:.
set(WINE_TEST_DATA "Z:${CMAKE_SOURCE_DIR}/tests/unit/data")

file(GLOB UNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/test_*.cpp)
# Tests of POSIX-only behaviour (the account database, file modes).
list(FILTER UNIT_SOURCES EXCLUDE REGEX "/test_platform_posix\\.cpp$")
add_executable(unit_tests ${UNIT_SOURCES})
target_link_libraries(unit_tests PRIVATE tavix_core gtest gtest_main)
target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
target_compile_definitions(unit_tests PRIVATE TAVIX_TEST_DATA="${WINE_TEST_DATA}")

# A fresh private Wine prefix for the run, shared by every Windows test.
set(WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)
set(WINE_ENV "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
add_test(NAME windows.prefix COMMAND ${WINE_RUN} --make-prefix)
set_tests_properties(windows.prefix PROPERTIES FIXTURES_SETUP wine LABELS windows
  ENVIRONMENT "${WINE_ENV}" TIMEOUT 300)
add_test(NAME windows.prefix_end COMMAND ${WINE_RUN} --end-prefix)
set_tests_properties(windows.prefix_end PROPERTIES FIXTURES_CLEANUP wine LABELS windows
  ENVIRONMENT "${WINE_ENV}")

# One Wine start for the whole unit layer; ctest puts the emulator in front.
add_test(NAME windows.unit COMMAND unit_tests --gtest_brief=0)
set_tests_properties(windows.unit PROPERTIES FIXTURES_REQUIRED wine LABELS "windows;unit"
  ENVIRONMENT "${WINE_ENV}" TIMEOUT 900)
