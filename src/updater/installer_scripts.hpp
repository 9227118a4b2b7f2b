#pragma once
#include <string>
#include <string_view>

namespace desktop_updater {

// The installer scripts as they stand in the source tree, embedded at build
// time (see embed_scripts.cmake).
extern const std::string_view APPLY_UPDATE_SCRIPT;
extern const std::string_view APPLY_SETUP_UPDATE_SCRIPT;

// The bytes of a script file as Windows PowerShell must find them: UTF-8
// with a byte-order mark (without it the Chinese texts are read in the
// system's code page) and CR LF line ends, whatever the checkout holds.
std::string script_file_bytes(std::string_view text);

}  // namespace desktop_updater
