#pragma once

namespace platform::windows {

// Windows only, called by prepare_process: a windowless program started
// from cmd or PowerShell writes into that window, and whether anybody reads
// what it writes decides later whether a message box shows a failure.
void attach_parent_console();

}  // namespace platform::windows
