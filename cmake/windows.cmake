# Dependencies of the Windows build. Asio and nlohmann/json are header-only:
# the build machine's Debian headers are used through a folder that holds
# just them, so no Linux header ever shadows the mingw-w64 ones. Everything
# else comes from Windows itself.
set(WINDOWS_HEADERS ${CMAKE_BINARY_DIR}/windows-headers)
file(MAKE_DIRECTORY ${WINDOWS_HEADERS})
foreach(entry asio asio.hpp nlohmann)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing (libasio-dev, nlohmann-json3-dev)")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${WINDOWS_HEADERS}/${entry} SYMBOLIC)
endforeach()
set(ASIO_INCLUDE_DIR ${WINDOWS_HEADERS})

add_library(windows_system INTERFACE)
target_include_directories(windows_system SYSTEM INTERFACE ${WINDOWS_HEADERS})
# Windows 10 APIs; no min/max macros.
target_compile_definitions(windows_system INTERFACE
  _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
# winhttp, bcrypt and mswsock are loaded from System32 at run time instead
# (src/platform/windows_system_dlls.cpp); the rest are KnownDLLs.
target_link_libraries(windows_system INTERFACE shell32 ws2_32)
# GCC 12 warns wrongly about std::string's own copies at -O3 (its bug 105329).
target_compile_options(windows_system INTERFACE -Wno-restrict)
target_link_options(windows_system INTERFACE -static -static-libgcc -static-libstdc++)
set(SYSTEM_LIBRARIES windows_system)

include(${CMAKE_CURRENT_LIST_DIR}/windows_resources.cmake)
