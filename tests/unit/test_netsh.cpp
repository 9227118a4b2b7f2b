#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lan/wifi_list.hpp"

namespace {

std::string recorded(const std::string& name) {
  std::ifstream in(std::string(TAVIX_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << name;
  return bytes.str();
}

using Names = std::vector<std::string>;

}  // namespace

TEST(NetshOutput, RecordedListings) {
  struct Case {
    const char* file;
    unsigned code_page;  // the console's, as the system gives it
    Names expected;
  };
  const Case cases[] = {
      // two interfaces: HomeNet twice (and on two access points), a hidden
      // network, outer spaces trimmed, a colon inside a name kept
      {"netsh_networks_en.txt", 437, {"HomeNet", "Cafe Guest 5G", "Lab:Net #2"}},
      // a Chinese Windows writes GBK; the same text as UTF-8 reads directly
      {"netsh_networks_zh_gbk.txt", 936, {"办公室网络", "ChinaNet-5G 客厅"}},
      {"netsh_networks_zh_utf8.txt", 936, {"办公室网络", "ChinaNet-5G 客厅"}},
      {"netsh_networks_zh_utf8.txt", 850, {"办公室网络", "ChinaNet-5G 客厅"}},
      // a German and an English Windows write their OEM pages, which put
      // different letters on the same byte (0x9B: ø in 850, ¢ in 437)
      {"netsh_networks_de_cp850.txt", 850, {"Café Müller", "Bäckerei Søholm"}},
      {"netsh_networks_en_cp437.txt", 437, {"Señor Niño", "Résumé ¢heap Wi-Fi"}},
      {"netsh_no_interface_en.txt", 437, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wifi_names(recorded(c.file), c.code_page), c.expected)
        << c.file << " in code page " << c.code_page;
  }
}

TEST(NetshOutput, LineRule) {
  struct Case {
    std::string output;
    Names expected;
  };
  const Case cases[] = {
      {"SSID 1 : a\nSSID 2 : b\n", {"a", "b"}},
      {"\t SSID 12:x y \r\n", {"x y"}},
      // a hidden network takes nothing from the line after it
      {"SSID 1 :\n    Network type : Infrastructure\n", {}},
      {"SSID 1 : \r\nSSID 2 : next\r\n", {"next"}},
      // BSSID lines, lower case, no number or no space before it
      {"    BSSID 1 : aa:bb\nssid 1 : x\nSSID : x\nSSID1 : x\nSSID x : y\n", {}},
      {"SSID 1 : x", {"x"}},
      {"SSID 1 : a\nSSID 2 : a\nSSID 3 :  a \n", {"a"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(wifi_names(c.output), c.expected) << c.output;
}

TEST(NetshOutput, GbkWithReplacement) {
  EXPECT_EQ(gbk_with_replacement("\xB0\xEC\xB9\xAB"), "办公");
  // a lone lead byte, and a byte GBK never uses, each become U+FFFD
  EXPECT_EQ(gbk_with_replacement("a\xB0"), "a\xEF\xBF\xBD");
  EXPECT_EQ(gbk_with_replacement("\xFF\xB0\xEC"), "\xEF\xBF\xBD办");
  // a replacement in the UTF-8 reading sends the whole output to GBK
  EXPECT_EQ(wifi_names("SSID 1 : \xB0\xEC\xB9\xAB\xFF\r\n"), Names{"办公\xEF\xBF\xBD"});
}
