#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

// The code page of a Chinese Windows's console.
inline constexpr unsigned GBK_CODE_PAGE = 936;

// Network names in the output of `netsh wlan show networks mode=bssid`, in
// their order, trimmed, without empty names or repeats. The output is read
// as UTF-8, or, when that gives replacement characters, in the console's
// code page `code_page` (GBK by its own rules).
std::vector<std::string> wifi_names(std::string_view netsh_output,
                                    unsigned code_page = GBK_CODE_PAGE);

// GBK bytes as UTF-8, U+FFFD in place of what cannot be read.
std::string gbk_with_replacement(std::string_view bytes);

// The Wi-Fi networks in range, {"networks": [...], "manual": bool}: through
// netsh on Windows; elsewhere none, and manual entry instead.
Json wifi_networks();
