/*
 * Walks bytes one UTF-8 sequence at a time to check, cut or repair them. All three walks rest on
 * one strict measure of the sequence at a position, whose zero means malformed: checking stops
 * there, cutting steps over one byte, and repair asks a second helper how many bytes a single
 * replacement covers. Both helpers read the lead byte unchecked, so the position must lie inside
 * the text.
 */
#include "common/utf8.hpp"

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when malformed.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  // The usual range of a continuation byte; certain leads narrow it for the second byte only, to
  // shut out overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// How many bytes of a malformed sequence make one replacement character:
// the longest prefix of a valid sequence (the "maximal subpart" rule).
std::size_t malformed_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  std::size_t expected = (lead >= 0xC2 && lead <= 0xDF)   ? 2
                         : (lead >= 0xE0 && lead <= 0xEF) ? 3
                         : (lead >= 0xF0 && lead <= 0xF4) ? 4
                                                          : 1;
  // The lead byte is always counted, so repair cannot loop forever. For F0 9F 98 at the end of the
  // text this gives 3, hence one replacement rather than three.
  std::size_t k = 1;
  for (; k < expected && i + k < s.size(); ++k) {
    unsigned char low = 0x80, high = 0xBF;
    // These limits must match those in utf8_sequence_length, or the two would disagree on where a
    // malformed part ends.
    if (k == 1) {
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (byte(i + k) < low || byte(i + k) > high) break;
  }
  return k;
}

}  // namespace

std::string cut_code_points(std::string_view text, std::size_t max_code_points) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < max_code_points) {
    std::size_t length = utf8_sequence_length(text, i);
    // A stray byte uses up one of the allowed code points and stays in the result.
    i += length ? length : 1;
    ++count;
  }
  return std::string(text.substr(0, i));
}

bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = utf8_sequence_length(bytes, i);
    if (!length) return false;
    i += length;
  }
  return true;
}

std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = utf8_sequence_length(bytes, i);
    if (length) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves past the bad part only, so a good byte that interrupted a sequence is read again as
      // the start of the next one.
      i += malformed_length(bytes, i);
    }
  }
  return out;
}
