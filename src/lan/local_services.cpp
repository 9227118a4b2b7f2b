/*
 * Decides which addresses count as private and which texts hold a device ID, and finds the host's
 * own private addresses. Addresses pass through a 32-bit value, so text and integer input meet the
 * same range test and come out in one canonical form. IDs are read from JSON fields when the input
 * is a JSON object, otherwise from key and value lines in plain text, and are given in upper case.
 * Input that does not fit gives nullopt or an empty string; only a failed host name lookup throws.
 */
#include "lan/local_services.hpp"

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <cstdint>

#include "common/errors.hpp"
#include "common/text.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace {

std::optional<std::uint32_t> parse_dotted_decimal(std::string_view text) {
  std::uint32_t value = 0;
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    std::size_t start = i;
    unsigned octet = 0;
    // Stops after three digits, so octet stays at most 999 and cannot overflow; a fourth digit
    // then fails the test for a dot or for the end of the text.
    while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9') {
      octet = octet * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    std::size_t length = i - start;
    // Leading zeros are refused: some readers take them as octal.
    if (length == 0 || octet > 255 || (length > 1 && text[start] == '0')) return std::nullopt;
    value = value << 8 | octet;
  }
  if (i != text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> private_value(std::uint32_t value) {
  bool in_private_network =
      (value >> 24) == 10 || (value >> 20) == 0xAC1 || (value >> 16) == 0xC0A8;
  if (!in_private_network) return std::nullopt;
  // The last-octet rule holds whatever the real prefix length of the network.
  if (value % 256 == 0 || value % 256 == 255) return std::nullopt;
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 255) + "." +
         std::to_string((value >> 8) & 255) + "." + std::to_string(value & 255);
}

constexpr std::array<std::string_view, 2> ID_PREFIXES{"KPTW4", "RS-QVWT4"};
constexpr std::size_t ID_HEX_DIGITS = 12;

bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Length of the device ID (either case) that starts `text`, or 0.
std::size_t device_id_length(std::string_view text) {
  for (std::string_view prefix : ID_PREFIXES) {
    // Prefix, hyphen and digits: 5 + 1 + 12 = 18 characters for the first prefix, 21 for the
    // second. What follows the ID is not looked at here, so each caller checks that itself.
    std::size_t length = prefix.size() + 1 + ID_HEX_DIGITS;
    if (text.size() < length || !iequals_ascii(text.substr(0, prefix.size()), prefix) ||
        text[prefix.size()] != '-')
      continue;
    std::string_view digits = text.substr(prefix.size() + 1, ID_HEX_DIGITS);
    if (std::all_of(digits.begin(), digits.end(), hex_digit)) return length;
  }
  return 0;
}

// Changes ASCII letters only and does not depend on the locale.
std::string upper_ascii(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

// Line breaks count as space, so a key and its ID may stand on different lines.
bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && space(text[i])) ++i;
  return i;
}

// Code point of the UTF-8 sequence at `i` (the text is valid UTF-8).
char32_t code_point_at(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return lead;
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // further bytes. For C3 A9 that is 3, then 3 << 6 | 0x29 = 0xE9.
  char32_t value = lead & (0x3F >> extra);
  for (int k = 1; k <= extra && i + k < text.size(); ++k) value = value << 6 | (byte(i + k) & 0x3F);
  return value;
}

// Whether a word goes on at `i`, so that an ID ending there has no word
// boundary: ASCII letters, digits and "_", and outside ASCII everything but
// the common punctuation and space blocks (Chinese text goes on, "，" ends).
bool word_character_at(std::string_view text, std::size_t i) {
  // The end of the text is a word boundary.
  if (i >= text.size()) return false;
  char32_t c = code_point_at(text, i);
  if (c < 0x80)
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  // In this range only the ordinal signs, the superscript digits, the micro sign and the fractions
  // continue a word.
  if (c < 0xC0)
    return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA ||
           (c >= 0xBC && c <= 0xBE);
  if (c == 0xD7 || c == 0xF7) return false;
  if ((c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F))
    return false;
  // Of the full-width forms only digits, letters and the low line continue a word, as their ASCII
  // counterparts do.
  if (c >= 0xFF00 && c <= 0xFF65) {
    bool full_width_alnum = (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) ||
                            (c >= 0xFF41 && c <= 0xFF5A) || c == 0xFF3F;
    return full_width_alnum;
  }
  // A replacement character or a byte-order mark ends the word, so an ID followed by a damaged
  // byte is still found.
  return c != 0xFFFD && c != 0xFEFF;
}

// After a key: "[:=]" between optional spaces, the ID, a word boundary.
std::string id_after_key(std::string_view text, std::size_t i) {
  i = skip_space(text, i);
  if (i >= text.size() || (text[i] != ':' && text[i] != '=')) return "";
  i = skip_space(text, i + 1);
  std::size_t length = device_id_length(text.substr(i));
  // Without the boundary test, an ID followed by a thirteenth digit would be taken as a shorter,
  // different ID.
  if (length == 0 || word_character_at(text, i + length)) return "";
  return upper_ascii(text.substr(i, length));
}

// Needs i <= text.size(), or the unsigned subtraction would wrap round; skip_space and the callers
// keep to that.
bool key_at(std::string_view text, std::size_t i, std::string_view key) {
  return text.size() - i >= key.size() && iequals_ascii(text.substr(i, key.size()), key);
}

// The line form: a key ("Device", "Device ID", "DEV", "device_id") at the
// start of the text or after CR, LF or ";", then the ID.
std::string id_at_line_start(std::string_view text, std::size_t i) {
  i = skip_space(text, i);
  // Comparison ignores case, so "device_id" also matches "Device" and "DEV" here. Both attempts
  // fail at the character after the key, and the last test then handles it.
  if (key_at(text, i, "Device")) {
    std::size_t after = skip_space(text, i + 6);
    if (key_at(text, after, "ID")) {
      if (auto id = id_after_key(text, after + 2); !id.empty()) return id;
    }
    if (auto id = id_after_key(text, i + 6); !id.empty()) return id;
  }
  if (key_at(text, i, "DEV")) {
    if (auto id = id_after_key(text, i + 3); !id.empty()) return id;
  }
  if (key_at(text, i, "device_id")) return id_after_key(text, i + 9);
  return "";
}

std::string id_in_text(std::string_view text) {
  if (auto id = id_at_line_start(text, 0); !id.empty()) return id;
  // Each separator starts a new try, so the first line that gives a complete ID wins. At a final
  // separator i + 1 equals the text size, which the helpers accept.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\r' && c != '\n' && c != ';') continue;
    if (auto id = id_at_line_start(text, i + 1); !id.empty()) return id;
  }
  return "";
}

}  // namespace

std::optional<Json> strict_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  return try_parse_json(text);
}

// Callers that hold a std::string convert it to a string_view first, because it would convert
// equally well to Json and make the call ambiguous.
std::optional<std::string> private_ip(std::string_view value) {
  auto parsed = parse_dotted_decimal(value);
  if (!parsed) return std::nullopt;
  return private_value(*parsed);
}

std::optional<std::string> private_ip(const Json& value) {
  if (value.is_string()) return private_ip(std::string_view(value.get_ref<const std::string&>()));
  if (value.is_number_integer()) {
    // The sign is tested before the unsigned read, which would turn a negative number into a huge
    // one. The integer 3232235786 (0xC0A8010A) gives 192.168.1.10.
    bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
    if (!negative && value.get<std::uint64_t>() <= 0xFFFFFFFFu)
      return private_value(static_cast<std::uint32_t>(value.get<std::uint64_t>()));
  }
  return std::nullopt;  // negative, fractional, boolean or any other type
}

bool empty_field(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return value.empty();
  return false;
}

Json first_set_field(const Json& object, std::initializer_list<const char*> fields) {
  for (const char* field : fields) {
    auto it = object.find(field);
    if (it != object.end() && !empty_field(*it)) return *it;
  }
  return nullptr;
}

std::string canonical_device_id(const Json& value) {
  if (!value.is_string()) return "";
  const auto& text = value.get_ref<const std::string&>();
  std::size_t length = device_id_length(text);
  // The ID must fill the whole string; surrounding spaces or further text give "".
  return length != 0 && length == text.size() ? upper_ascii(text) : "";
}

std::string device_identity_of(const Json& object) {
  // The first non-empty field decides, even when it holds no ID.
  return canonical_device_id(first_set_field(object, {"device_id", "deviceId", "device", "dev"}));
}

std::string device_identity(std::string_view raw) {
  auto parsed = strict_json(raw);
  // A JSON object is judged by its fields alone. Other JSON values and plain text go to the line
  // search.
  if (parsed && parsed->is_object()) return device_identity_of(*parsed);
  return id_in_text(raw);
}

std::vector<std::string> own_private_addresses(const std::vector<std::string>& resolved) {
  constexpr std::size_t MAX_OWN_ADDRESSES = 4;
  std::vector<std::string> own;
  for (const auto& address : resolved) {
    auto ip = private_ip(std::string_view(address));
    // Loopback and public addresses drop out here, and repeats do not use up one of the four
    // places.
    if (!ip || std::find(own.begin(), own.end(), *ip) != own.end()) continue;
    own.push_back(*ip);
    if (own.size() == MAX_OWN_ADDRESSES) break;
  }
  return own;
}

std::vector<std::string> networks() {
  std::string name = platform::host_name();
  asio::io_context io;
  asio::ip::udp::resolver resolver(io);
  asio::error_code error;
  // No flags: AI_ADDRCONFIG would hide the addresses on a computer whose
  // only configured addresses are the ones being asked for.
  auto results =
      resolver.resolve(asio::ip::udp::v4(), name, "", asio::ip::resolver_base::flags(), error);
  if (error) throw NetworkError("Cannot resolve the host name " + name + ": " + error.message());
  std::vector<std::string> resolved;
  for (const auto& entry : results) resolved.push_back(entry.endpoint().address().to_string());
  return own_private_addresses(resolved);
}
