# Turns the installer scripts into a C++ source at build time, so the binary
# carries them byte for byte. The parts both scripts share live once, in
# COMMON, and replace the marker line of each script; the header comment of
# COMMON (up to its first empty line) is left out.
# Called with -DOUTPUT=<file> -DCOMMON=<file> -DSCRIPTS=<name=path;...>.
set(marker_regex "# @installer-common\\.ps1[^\n]*\n")
file(READ "${COMMON}" common)
string(FIND "${common}" "\n\n" header_end)
math(EXPR body_start "${header_end} + 2")
string(SUBSTRING "${common}" ${body_start} -1 common)

set(body "// Generated from the installer scripts; do not edit.\n#include \"updater/updater_internal.hpp\"\n\nnamespace desktop_updater::internal {\n")
foreach(entry IN LISTS SCRIPTS)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 path)
  file(READ "${path}" script)
  string(REGEX MATCH "${marker_regex}" found "${script}")
  if(NOT found)
    message(FATAL_ERROR "${path} lacks the line that takes installer-common.ps1")
  endif()
  string(REPLACE "${found}" "${common}" script "${script}")
  # Through a file, since only file(READ) gives the bytes in hexadecimal.
  set(composed "${OUTPUT}.${name}.ps1")
  file(WRITE "${composed}" "${script}")
  file(READ "${composed}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR byte_count "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "namespace {\nconstexpr char ${name}_BYTES[] = {${bytes}'\\0'};\n}\n")
  string(APPEND body "const std::string_view ${name}{${name}_BYTES, ${byte_count}};\n")
endforeach()
string(APPEND body "}  // namespace desktop_updater::internal\n")
# Rewrite only on change, so an unchanged script costs no recompilation.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${body}")
