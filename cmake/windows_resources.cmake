# The Windows program's identity: version information, icon and application
# manifest, compiled by windres into the exe. The same version, company and
# copyright reach the setup program through release-settings.nsh in the
# build folder, so the exe, the setup and the uninstall entry agree.
enable_language(RC)

set(TAVIX_COMPANY_NAME "Tavix" CACHE STRING
  "Company named in the version information, the setup program and the uninstall entry")
string(TIMESTAMP copyright_year "%Y" UTC)
set(TAVIX_LEGAL_COPYRIGHT "Copyright (C) ${copyright_year} ${TAVIX_COMPANY_NAME}" CACHE STRING
  "Copyright line of the version information")

# The uninstall entry's links: the product's page and where to get help.
set(TAVIX_ABOUT_URL "${TAVIX_CLOUD_BASE}" CACHE STRING "Product page named in the uninstall entry")
set(TAVIX_HELP_URL "${TAVIX_ABOUT_URL}" CACHE STRING "Help page named in the uninstall entry")

# The four numbers of the version, read as the updater reads versions: the
# digits of each part, up to the first part without any; zeros after.
string(REPLACE "." ";" version_parts "${TAVIX_VERSION}")
set(version_numbers "")
set(version_stopped FALSE)
foreach(index RANGE 3)
  list(LENGTH version_parts part_count)
  set(number 0)
  if(NOT version_stopped AND index LESS part_count)
    list(GET version_parts ${index} part)
    string(REGEX REPLACE "[^0-9]" "" digits "${part}")
    if(digits STREQUAL "")
      set(version_stopped TRUE)
    else()
      math(EXPR number "${digits}")
    endif()
  endif()
  list(APPEND version_numbers ${number})
endforeach()
list(JOIN version_numbers "," TAVIX_VERSION_COMMAS)
list(JOIN version_numbers "." TAVIX_VERSION_QUAD)

set(TAVIX_ICON ${CMAKE_SOURCE_DIR}/packaging/windows/tavix-lan-control.ico)
set(TAVIX_MANIFEST ${CMAKE_BINARY_DIR}/generated/tavix-lan-control.manifest)
# A double quote inside a resource string is written twice; in NSIS, $ and "
# are escaped with $.
string(REPLACE "\"" "\"\"" RC_COMPANY_NAME "${TAVIX_COMPANY_NAME}")
string(REPLACE "\"" "\"\"" RC_LEGAL_COPYRIGHT "${TAVIX_LEGAL_COPYRIGHT}")
foreach(setting COMPANY_NAME LEGAL_COPYRIGHT ABOUT_URL HELP_URL)
  string(REPLACE "$" "$$" escaped "${TAVIX_${setting}}")
  string(REPLACE "\"" "$\\\"" NSIS_${setting} "${escaped}")
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/tavix-lan-control.manifest.in ${TAVIX_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/tavix-lan-control.rc.in
  ${CMAKE_BINARY_DIR}/generated/tavix-lan-control.rc @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/release-settings.nsh.in
  ${CMAKE_BINARY_DIR}/release-settings.nsh @ONLY)
set(WINDOWS_RESOURCES ${CMAKE_BINARY_DIR}/generated/tavix-lan-control.rc)
# windres does not see the icon as a dependency of the script.
set_source_files_properties(${WINDOWS_RESOURCES} PROPERTIES OBJECT_DEPENDS "${TAVIX_ICON};${TAVIX_MANIFEST}")
