#pragma once

namespace platform::windows {

// Loads winhttp.dll, bcrypt.dll and mswsock.dll from System32, once, first
// thing: a later load by name, also one inside the system's own DLLs, then
// finds them and never a copy beside the program. Windows itself limits
// such loads to System32 once SetDefaultDllDirectories has been called;
// Wine does not for the imports of its own DLLs.
void load_system_dlls();

// Whether this program runs under Wine, which says so by an entry point of
// its ntdll.dll (its socket table names no owners, for one).
bool under_wine();

}  // namespace platform::windows
