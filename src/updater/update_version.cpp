#include "build_settings.hpp"
#include "common/ascii.hpp"
#include "common/scanner.hpp"
#include "common/url.hpp"
#include "updater/updater_internal.hpp"

namespace desktop_updater::internal {

namespace {

// Compares numbers written as digit strings without leading zeros.
int compare_numbers(const std::string& a, const std::string& b) {
  // Without leading zeros the longer string is the larger number: "10" beats "9", though as text
  // it sorts first.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
}

}  // namespace

VersionTuple _version_tuple(std::string_view value) {
  VersionTuple numbers{"0", "0", "0", "0"};
  Scanner scan(trim_ascii(value));
  std::size_t index = 0;
  while (index < numbers.size()) {
    std::string_view part = scan.word(".").value_or("");
    std::string digits;
    bool any_digit = false;
    for (char c : part) {
      if (!is_digit_ascii(c)) continue;
      any_digit = true;
      if (!(digits.empty() && c == '0')) digits += c;
    }
    // A part without any digit ends the reading; later parts count for nothing.
    if (!any_digit) break;
    numbers[index++] = digits.empty() ? "0" : digits;
    if (!scan.take('.')) break;
  }
  return numbers;
}

bool _is_newer_version(std::string_view candidate, std::string_view current) {
  VersionTuple a = _version_tuple(candidate);
  VersionTuple b = _version_tuple(current);
  for (std::size_t i = 0; i < a.size(); ++i) {
    int order = compare_numbers(a[i], b[i]);
    if (order != 0) return order > 0;
  }
  return false;
}

namespace {

std::string host_of_cloud_base() {
  UrlParts parts = split_url(build_settings::CLOUD_BASE);
  return to_lower_ascii(split_authority(parts.authority.value_or("")).host);
}

}  // namespace

// Made before main from a build setting; nothing reads them during static
// initialisation.
const std::string CLOUD_HOST = host_of_cloud_base();
const UpdateHosts UPDATE_HOSTS{{CLOUD_HOST, "www." + CLOUD_HOST}};

bool _validate_update_url(std::string_view url, const UpdateHosts& hosts) {
  if (url.empty()) return false;
  UrlParts parts = split_url(url);
  if (!parts.scheme || !iequals_ascii(*parts.scheme, "https") || !parts.authority) return false;
  std::string host = to_lower_ascii(split_authority(*parts.authority).host);
  // A base URL without an authority leaves CLOUD_HOST empty, and an empty host would then match
  // it.
  return !host.empty() && hosts.contains(host);
}

}  // namespace desktop_updater::internal
