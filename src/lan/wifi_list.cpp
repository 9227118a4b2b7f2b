#include "lan/wifi_list.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/ascii.hpp"
#include "common/scanner.hpp"
#include "common/utf8.hpp"
#include "platform/codepage.hpp"
#include "platform/process.hpp"

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
constexpr std::chrono::seconds NETSH_TIME_LIMIT{8};

// Length of the well-formed GBK character at `i` (1 or 2 bytes), or 0.
std::size_t gbk_character_length(std::string_view bytes, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  if (byte(i) < 0x80) return 1;
  if (byte(i) < 0x81 || byte(i) > 0xFE || i + 1 >= bytes.size()) return 0;
  unsigned char trail = byte(i + 1);
  return (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) ? 2 : 0;
}

// A run of well-formed characters: whole when the platform takes it, else
// character by character so one unmapped pair costs one replacement.
std::string decode_gbk_run(std::string_view run) {
  if (auto text = platform::decode_gbk(run)) return *text;
  std::string out;
  for (std::size_t i = 0; i < run.size();) {
    std::size_t length = gbk_character_length(run, i);
    out += platform::decode_gbk(run.substr(i, length)).value_or(std::string(REPLACEMENT));
    i += length;
  }
  return out;
}

// White space within a line: every ASCII blank but the line feed.
constexpr std::string_view LINE_SPACE = " \t\r\f\v";

// The name of a line "SSID <number> : <name>" (leading white space allowed;
// "BSSID" lines give none), untrimmed.
std::optional<std::string_view> ssid_name(std::string_view line) {
  Scanner scan(line);
  scan.skip_spaces(LINE_SPACE);
  if (!scan.take("SSID") || scan.skip_spaces(LINE_SPACE) == 0 || scan.digits().empty())
    return std::nullopt;
  scan.skip_spaces(LINE_SPACE);
  if (!scan.take(':')) return std::nullopt;
  return scan.rest();
}

}  // namespace

std::string gbk_with_replacement(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t run_end = i;
    while (run_end < bytes.size()) {
      std::size_t length = gbk_character_length(bytes, run_end);
      if (length == 0) break;
      run_end += length;
    }
    if (run_end == i) {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    out += decode_gbk_run(bytes.substr(i, run_end - i));
    i = run_end;
  }
  return out;
}

namespace {

std::string netsh_text(std::string_view netsh_output, unsigned code_page) {
  std::string text = utf8_with_replacement(netsh_output);
  if (text.find(REPLACEMENT) == std::string::npos) return text;
  // netsh writes the console's code page: GBK on a Chinese Windows, 437 or
  // 850 in much of the rest of the world.
  if (code_page == GBK_CODE_PAGE) return gbk_with_replacement(netsh_output);
  return platform::decode_code_page(netsh_output, code_page);
}

}  // namespace

std::vector<std::string> wifi_names(std::string_view netsh_output, unsigned code_page) {
  std::string text = netsh_text(netsh_output, code_page);
  std::vector<std::string> names;
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto name = ssid_name(line);
    if (!name) continue;
    // No "\n" is left in a line: every blank trim_ascii takes is a line space.
    std::string trimmed(trim_ascii(*name));
    if (!trimmed.empty() && std::find(names.begin(), names.end(), trimmed) == names.end())
      names.push_back(trimmed);
  }
  return names;
}

Json wifi_networks() {
  std::vector<std::string> names;
  // Only Windows has netsh; elsewhere the console offers manual entry.
  auto run = platform::run_windows_tool("netsh.exe", {"wlan", "show", "networks", "mode=bssid"},
                                        NETSH_TIME_LIMIT);
  // A failed listing (no WLAN service, say) names no network, whatever its
  // message happens to hold.
  if (run && run->exit_code == 0) names = wifi_names(run->output, platform::oem_code_page());
  return Json{{"networks", names}, {"manual", names.empty()}};
}
