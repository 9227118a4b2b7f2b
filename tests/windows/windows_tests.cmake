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

# The stand-in for the Windows tools the host starts (netsh, PowerShell).
add_executable(standin ${CMAKE_SOURCE_DIR}/tests/windows/standin.cpp)
target_link_options(standin PRIVATE -static)
# A DLL that tests plant beside the program as winhttp.dll and the like.
add_library(planted_dll SHARED ${CMAKE_SOURCE_DIR}/tests/windows/planted_dll.cpp)
target_link_options(planted_dll PRIVATE -static)
add_dependencies(unit_tests planted_dll)
add_dependencies(unit_tests standin)

# A fresh private Wine prefix for the run, shared by every Windows test, with
# the stand-in as its system's netsh.exe and powershell.exe.
set(WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)
set(WINE_ENV "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;TAVIX_STANDIN=$<TARGET_FILE:standin>")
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

# The host's system tests against the Windows program: the same files as on
# Linux, started through the Wine prefix. Kept to the modules whose paths
# differ on Windows (and the network lab's, whose sockets go through Wine's
# server), so the layer stays quick.
set(SYSTEM_PYTHON /usr/bin/python3 CACHE FILEPATH "Python that has pytest")
set(WINDOWS_SYSTEM_TESTS test_host_launcher test_host_quit test_host_restart test_host_frame test_host_gate
  test_host_routes test_host_single_instance test_host_planted_windows test_lan_wifi
  test_lan_wifi_windows test_release_zip test_release_windows test_release_signing
  test_lan_discovery test_lan_relay test_update_outcome test_host_device_list)
set(WINDOWS_SYSTEM_ENV "${WINE_ENV};TAVIX_BINARY=$<TARGET_FILE:tavix-lan-control>;TAVIX_BUILD_DIR=${CMAKE_BINARY_DIR};TAVIX_CLOUD_BASE=${TAVIX_CLOUD_BASE};TAVIX_COMMAND_PREFIX=${WINE_RUN};TAVIX_TARGET_OS=windows;TAVIX_STANDIN=$<TARGET_FILE:standin>;TAVIX_PLANTED_DLL=$<TARGET_FILE:planted_dll>;TAVIX_STANDIN_CXX=${CMAKE_CXX_COMPILER};PYTHONDONTWRITEBYTECODE=1")
foreach(test_name ${WINDOWS_SYSTEM_TESTS})
  add_test(NAME windows.system.${test_name}
    COMMAND ${SYSTEM_PYTHON} -m pytest -q -p no:cacheprovider -rs
      ${CMAKE_SOURCE_DIR}/tests/system/${test_name}.py
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/system)
  set_tests_properties(windows.system.${test_name} PROPERTIES
    LABELS "windows;system" TIMEOUT 1500 FIXTURES_REQUIRED wine
    ENVIRONMENT "${WINDOWS_SYSTEM_ENV}")
endforeach()
# It plants files in the package folder, which lies in Wine's shared TEMP
# and which the update tests look at.
set_tests_properties(windows.system.test_host_single_instance windows.system.test_update_outcome
  PROPERTIES RESOURCE_LOCK fake_cloud)
# Installs under Wine share the prefix's uninstall entry, shortcut and setup log.
set_tests_properties(windows.system.test_release_windows windows.system.test_release_signing
  PROPERTIES RESOURCE_LOCK wine_setup)

# Against the HTTPS test cloud: its CA is trusted, and its name found, only
# inside a private mount namespace (root only, as the test command runs).
# One at a time: the cloud has a fixed port, and Wine's TEMP is shared.
# test_cloud_trust goes first: when the program cannot complete one HTTPS
# call to the test cloud, that one fails and the others do not run.
set(WINDOWS_CLOUD_TESTS test_cloud_trust test_update_install test_update_check test_update_download
  test_cloud_relay test_cloud_accounts)
foreach(test_name ${WINDOWS_CLOUD_TESTS})
  add_test(NAME windows.system.${test_name}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-test-cloud-trust.sh
      ${SYSTEM_PYTHON} -m pytest -q -p no:cacheprovider -rs
      ${CMAKE_SOURCE_DIR}/tests/system/${test_name}.py
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/system)
  set_tests_properties(windows.system.${test_name} PROPERTIES
    LABELS "windows;system" TIMEOUT 1500 FIXTURES_REQUIRED "wine;cloud_trust" SKIP_RETURN_CODE 77
    RESOURCE_LOCK fake_cloud
    ENVIRONMENT "${WINDOWS_SYSTEM_ENV}")
endforeach()
set_tests_properties(windows.system.test_update_install PROPERTIES RESOURCE_LOCK "fake_cloud;wine_setup")
set_tests_properties(windows.system.test_cloud_trust PROPERTIES
  FIXTURES_REQUIRED wine FIXTURES_SETUP cloud_trust)
