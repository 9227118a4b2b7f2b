// The parts of the outgoing client that do not depend on the library below it.
#include <algorithm>
#include <string>
#include <vector>

#include "common/ascii.hpp"
#include "common/errors.hpp"
#include "common/url.hpp"
#include "net/answer_head.hpp"
#include "net/http_client.hpp"
#include "net/redirect.hpp"
#include "net/request_head.hpp"

namespace net {

// A blank or tab at the front counts as a fold only when an earlier header exists to continue; on
// an empty list the line falls through and is split at its colon like any other. The value is
// trimmed but the name is kept exactly as received.
void add_head_line(Headers& headers, std::string_view line) {
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    // Obsolete line folding: the line continues the previous value.
    auto& value = headers.back().value;
    // One space stands in for the line break and its indentation, so "a" folded with "  b" becomes
    // "a b"; an empty value takes the continuation without a leading space.
    if (!value.empty()) value += ' ';
    value += trim_ascii(line);
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  headers.push_back(
      {std::string(line.substr(0, colon)), std::string(trim_ascii(line.substr(colon + 1)))});
}

namespace {

// Nineteen digits at most, since 9999999999999999999 still fits in 64 bits and stoull therefore
// cannot overflow. Signs, inner blanks and empty text give nullopt instead of a partial number.
std::optional<std::uint64_t> length_value(std::string_view text) {
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoull(std::string(text));
}

}  // namespace

// Gathers every announced value, unreadable ones included as nullopt, before judging them
// together. "5, 5" gives 5, "5, 6" and "5, x" raise NetworkError, and a lone "x" gives nullopt.
std::optional<std::uint64_t> announced_length(const Headers& headers, std::string_view host) {
  std::vector<std::optional<std::uint64_t>> values;
  for (const auto& header : headers) {
    if (!iequals_ascii(header.name, "Content-Length")) continue;
    std::string_view rest = header.value;
    if (rest.find(',') == std::string_view::npos) {
      // Unlike an empty list element, an empty field is kept as an unreadable value, so next to a
      // field of "5" it counts as a conflict.
      values.push_back(length_value(trim_ascii(rest)));
      continue;
    }
    // A list ("5, 5"); its empty elements count for nothing.
    while (!rest.empty()) {
      auto comma = std::min(rest.find(','), rest.size());
      std::string_view piece = trim_ascii(rest.substr(0, comma));
      if (!piece.empty()) values.push_back(length_value(piece));
      // For the last element comma equals the size, and removing one more character than remains
      // would be undefined; the cap leaves rest empty and ends the loop.
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
  }
  if (values.empty()) return std::nullopt;
  // One value that cannot be read announces nothing, as it always did.
  if (values.size() == 1) return values.front();
  for (const auto& value : values) {
    if (!value || value != values.front()) {
      throw NetworkError("Conflicting Content-Length values in the answer from " +
                         std::string(host));
    }
  }
  return values.front();
}

// Raises BadInput at the first offending header. Bytes from 0x80 up fail the range test whether
// char is signed or not.
void check_request_headers(const Headers& headers) {
  // Visible ASCII, blanks and tabs only: other bytes would go out in
  // whatever encoding each library picks, or end the header early.
  auto allowed = [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); };
  for (const auto& header : headers) {
    if (!std::all_of(header.name.begin(), header.name.end(), allowed) ||
        !std::all_of(header.value.begin(), header.value.end(), allowed)) {
      throw BadInput("Request header " + header.name + " holds bytes outside ASCII");
    }
  }
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (iequals_ascii(header.name, name)) return header.value;
  }
  return std::nullopt;
}

// The limit bounds each step, not the whole exchange: deadline stays unset and read_limit keeps
// its default unless the caller changes them, as existing_instance does for read_limit.
Options direct_options(std::chrono::milliseconds limit, bool follow_redirects) {
  Options options;
  options.use_system_proxy = false;
  options.follow_redirects = follow_redirects;
  options.connect_timeout = limit;
  options.wait_timeout = limit;
  return options;
}

namespace {

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./") || input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      // Keeps a slash at the front of the input and drops the last output segment: "/a/b/../c" has
      // output "/a/b" here, goes back to "/a" and ends as "/a/c". With empty output nothing is
      // erased, so the path cannot climb above the root.
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      auto last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search skips a leading slash so that "/a" moves as one piece; finding that slash
      // itself would move nothing and the loop would never end.
      std::size_t end = input.find('/', input.starts_with('/') ? 1 : 0);
      if (end == std::string_view::npos) end = input.size();
      output.append(input.substr(0, end));
      input.remove_prefix(end);
    }
  }
  return output;
}

// The reference replaces what follows the base's last slash: "/a/b" with "c" gives "/a/c".
std::string merge_paths(const UrlParts& base, std::string_view path) {
  if (base.authority && base.path.empty()) return "/" + std::string(path);
  auto last = base.path.rfind('/');
  if (last == std::string::npos) return std::string(path);
  return base.path.substr(0, last + 1) + std::string(path);
}

}  // namespace

std::string resolve_reference(std::string_view base_url, std::string_view reference) {
  UrlParts base = split_url(base_url);
  UrlParts ref = split_url(reference);
  UrlParts target;
  if (ref.scheme) {
    target = ref;
    target.path = remove_dot_segments(ref.path);
  } else {
    target.scheme = base.scheme;
    if (ref.authority) {
      target.authority = ref.authority;
      target.path = remove_dot_segments(ref.path);
      target.query = ref.query;
    } else {
      target.authority = base.authority;
      if (ref.path.empty()) {
        target.path = base.path;
        target.query = ref.query ? ref.query : base.query;
      } else {
        target.path =
            remove_dot_segments(ref.path.starts_with('/') ? ref.path : merge_paths(base, ref.path));
        target.query = ref.query;
      }
    }
  }
  std::string url;
  if (target.scheme) url += *target.scheme + ":";
  if (target.authority) url += "//" + *target.authority;
  url += target.path;
  if (target.query) url += "?" + *target.query;
  return url;
}

namespace {

struct Origin {
  std::string scheme, host, port;
};

Origin origin_of(std::string_view url) {
  UrlParts parts = split_url(url);
  Origin origin;
  origin.scheme = to_lower_ascii(parts.scheme.value_or(""));
  Authority authority = split_authority(parts.authority.value_or(""));
  origin.host = to_lower_ascii(authority.host);
  origin.port = authority.port.value_or("");
  if (origin.port.empty()) origin.port = origin.scheme == "https" ? "443" : "80";
  return origin;
}

}  // namespace

bool same_origin(std::string_view a, std::string_view b) {
  Origin first = origin_of(a), second = origin_of(b);
  return first.scheme == second.scheme && first.host == second.host && first.port == second.port;
}

bool downgrades(std::string_view from, std::string_view to) {
  return origin_of(from).scheme == "https" && origin_of(to).scheme == "http";
}

// A 303 turns everything but HEAD into GET, while 301 and 302 change only POST; a 307 or 308 keeps
// the method.
std::string redirected_method(int status, const std::string& method) {
  if (status == 303 && method != "HEAD") return "GET";
  if ((status == 301 || status == 302) && method == "POST") return "GET";
  return method;
}

}  // namespace net
