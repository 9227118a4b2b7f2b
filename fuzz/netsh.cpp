// The netsh output reader, UTF-8 or GBK.
#include <algorithm>
#include <string>

#include "common/utf8.hpp"
#include "fuzz_check.hpp"
#include "lan/wifi_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view output(reinterpret_cast<const char*>(data), size);
  auto names = wifi_names(output);
  for (std::size_t i = 0; i < names.size(); ++i) {
    require(!names[i].empty(), "empty network name");
    require(valid_utf8(names[i]), "network name not UTF-8");
    // The count includes the name itself, so 1 means that no other entry equals it.
    require(std::count(names.begin(), names.end(), names[i]) == 1, "repeated network name");
  }
  // Called directly, so the GBK decoder gets each input whatever encoding wifi_names settles on.
  require(valid_utf8(gbk_with_replacement(output)), "GBK decoding gave invalid UTF-8");
  return 0;
}
