#include "lan/device_id.hpp"

#include <array>
#include <cstdint>

#include "common/ascii.hpp"
#include "common/scanner.hpp"
#include "lan/json_fields.hpp"

namespace {

constexpr std::array<std::string_view, 2> ID_PREFIXES{"KPTW4", "RS-QVWT4"};
constexpr std::size_t ID_HEX_DIGITS = 12;

// Length of the device ID (either case) that starts `text`, or 0.
std::size_t device_id_length(std::string_view text) {
  for (std::string_view prefix : ID_PREFIXES) {
    Scanner scan(text);
    if (scan.take_ignoring_case(prefix) && scan.take('-') && scan.hex(ID_HEX_DIGITS))
      return prefix.size() + 1 + ID_HEX_DIGITS;
  }
  return 0;
}

// Code point of the UTF-8 sequence at `i` (the text is valid UTF-8).
char32_t code_point_at(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return lead;
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t value = lead & (0x3F >> extra);
  for (int k = 1; k <= extra && i + k < text.size(); ++k) value = value << 6 | (byte(i + k) & 0x3F);
  return value;
}

// Whether a word goes on at `i`, so that an ID ending there has no word
// boundary: ASCII letters, digits and "_", and outside ASCII everything but
// the common punctuation and space blocks (Chinese text goes on, "，" ends).
bool word_character_at(std::string_view text, std::size_t i) {
  if (i >= text.size()) return false;
  char32_t c = code_point_at(text, i);
  if (c < 0x80) return is_word_ascii(static_cast<char>(c));
  if (c < 0xC0)
    return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA ||
           (c >= 0xBC && c <= 0xBE);
  if (c == 0xD7 || c == 0xF7) return false;
  if ((c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F))
    return false;
  if (c >= 0xFF00 && c <= 0xFF65) {
    bool full_width_alnum = (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) ||
                            (c >= 0xFF41 && c <= 0xFF5A) || c == 0xFF3F;
    return full_width_alnum;
  }
  return c != 0xFFFD && c != 0xFEFF;
}

// After a key: "[:=]" between optional spaces, the ID, a word boundary.
std::string id_after_key(Scanner scan) {
  scan.skip_spaces();
  if (!scan.take(':') && !scan.take('=')) return "";
  scan.skip_spaces();
  std::string_view rest = scan.rest();
  std::size_t length = device_id_length(rest);
  if (length == 0 || word_character_at(rest, length)) return "";
  return to_upper_ascii(rest.substr(0, length));
}

// The line form: a key ("Device", "Device ID", "DEV", "device_id") at the
// start of the text or after CR, LF or ";", then the ID.
std::string id_at_line_start(std::string_view line) {
  Scanner start(line);
  start.skip_spaces();
  if (Scanner key = start; key.take_ignoring_case("Device")) {
    Scanner with_id = key;
    with_id.skip_spaces();
    if (with_id.take_ignoring_case("ID")) {
      if (auto id = id_after_key(with_id); !id.empty()) return id;
    }
    if (auto id = id_after_key(key); !id.empty()) return id;
  }
  if (Scanner key = start; key.take_ignoring_case("DEV")) {
    if (auto id = id_after_key(key); !id.empty()) return id;
  }
  if (Scanner key = start; key.take_ignoring_case("device_id")) return id_after_key(key);
  return "";
}

std::string id_in_text(std::string_view text) {
  if (auto id = id_at_line_start(text); !id.empty()) return id;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\r' && c != '\n' && c != ';') continue;
    if (auto id = id_at_line_start(text.substr(i + 1)); !id.empty()) return id;
  }
  return "";
}

}  // namespace

std::string canonical_device_id(const Json& value) {
  if (!value.is_string()) return "";
  const auto& text = value.get_ref<const std::string&>();
  std::size_t length = device_id_length(text);
  return length != 0 && length == text.size() ? to_upper_ascii(text) : "";
}

std::string device_identity_of(const Json& object) {
  // The first non-empty field decides, even when it holds no ID.
  return canonical_device_id(first_set_field(object, {"device_id", "deviceId", "device", "dev"}));
}

std::string device_identity(std::string_view raw) {
  auto parsed = strict_json(raw);
  if (parsed && parsed->is_object()) return device_identity_of(*parsed);
  return id_in_text(raw);
}
