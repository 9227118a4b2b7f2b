#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

// Network names in the output of `netsh wlan show networks mode=bssid`, in
// their order, trimmed, without empty names or repeats. The output is read
// as UTF-8, or as GBK when that gives replacement characters.
std::vector<std::string> wifi_names(std::string_view netsh_output);

// GBK bytes as UTF-8, U+FFFD in place of what cannot be read.
std::string gbk_with_replacement(std::string_view bytes);

// The Wi-Fi networks in range, {"networks": [...], "manual": bool}: through
// netsh on Windows; elsewhere none, and manual entry instead.
Json wifi_networks();
