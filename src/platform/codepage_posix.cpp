// Code pages through iconv.
#include <iconv.h>

#include <cerrno>

#include "platform/codepage.hpp"

namespace platform {

std::optional<std::string> decode_gbk(std::string_view bytes) {
  iconv_t cd = ::iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(bytes.size() * 3 + 4, '\0');
  char* in_ptr = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  std::size_t result = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  ::iconv_close(cd);
  if (result == static_cast<std::size_t>(-1)) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

std::string decode_code_page(std::string_view bytes, unsigned code_page) {
  constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string name = "CP" + std::to_string(code_page);
  iconv_t cd = ::iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // A page iconv does not know: its ASCII half is ASCII on every page.
    std::string out;
    for (char c : bytes)
      out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string(REPLACEMENT);
    return out;
  }
  std::string out;
  char buffer[4 * 1024];
  char* in_ptr = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    std::size_t result = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // A byte the page does not read (or a cut-off sequence) costs one replacement.
    out += REPLACEMENT;
    ++in_ptr;
    --in_left;
  }
  ::iconv_close(cd);
  return out;
}

unsigned oem_code_page() {
  return 0;
}

}  // namespace platform
