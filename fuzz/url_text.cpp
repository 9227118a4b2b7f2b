// URL splitting, percent-decoding, query parsing and the other text
// helpers the routes use on request targets.
#include <string>

#include "common/ascii.hpp"
#include "common/url.hpp"
#include "common/utf8.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  UrlParts parts = split_url(text);
  // Splitting loses nothing: the parts put back together give the text.
  std::string joined;
  if (parts.scheme) joined += *parts.scheme + ":";
  if (parts.authority) joined += "//" + *parts.authority;
  joined += parts.path;
  if (parts.query) joined += "?" + *parts.query;
  if (parts.fragment) joined += "#" + *parts.fragment;
  require(joined == text, "split_url parts do not join to the reference");
  if (parts.authority) split_authority(*parts.authority);

  for (bool plus_as_space : {false, true}) {
    std::string decoded = percent_decode(text, plus_as_space);
    require(valid_utf8(decoded), "percent_decode gave invalid UTF-8");
  }
  std::string repaired = utf8_with_replacement(text);
  require(valid_utf8(repaired), "replacement left invalid UTF-8");
  if (valid_utf8(text)) require(repaired == text, "valid UTF-8 changed by replacement");
  for (std::size_t limit : {0u, 1u, 7u, 180u}) {
    std::string cut = cut_code_points(repaired, limit);
    require(valid_utf8(cut) && repaired.starts_with(cut), "cut splits a sequence");
  }

  // Form encoding and query parsing are inverses for UTF-8 names and values.
  QueryPairs pairs = parse_query(text);
  for (const auto& [name, value] : pairs) {
    require(valid_utf8(name) && valid_utf8(value), "query pair not UTF-8");
  }
  require(parse_query(form_encode(pairs)) == pairs, "form_encode does not read back");

  auto number = parse_decimal(text);
  if (number) {
    auto again = parse_decimal(std::to_string(*number));
    require(again && *again == *number, "decimal does not read back");
  }
  if (safe_header_value(text)) {
    require(text.find_first_of("\r\n") == std::string_view::npos, "line end in a safe value");
  }
  return 0;
}
