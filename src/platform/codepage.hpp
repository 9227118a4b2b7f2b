#pragma once
#include <optional>
#include <string>
#include <string_view>

// Text in the code pages that Windows programs write, decoded to UTF-8.
namespace platform {

// Decodes GBK (code page 936) bytes to UTF-8; nullopt when they are not GBK.
std::optional<std::string> decode_gbk(std::string_view bytes);

// Decodes bytes of a Windows code page (e.g. 437, 850) to UTF-8, a
// replacement character for what the page cannot read.
std::string decode_code_page(std::string_view bytes, unsigned code_page);

// The code page a console program such as netsh writes (GetOEMCP); 0
// elsewhere, where there is none.
unsigned oem_code_page();

}  // namespace platform
