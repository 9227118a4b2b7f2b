#pragma once
// Whether the tests run under Wine, whose own limits some cases meet; false
// on other systems.
#ifdef _WIN32
#include "platform/windows_system_dlls.hpp"
#endif

inline bool under_wine() {
#ifdef _WIN32
  return platform::windows::under_wine();
#else
  return false;
#endif
}
