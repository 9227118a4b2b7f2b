/*
 * Turns each accepted form of an address, dotted text or a JSON whole number, into one 32-bit
 * value with the first octet in the top byte, tests that value and prints it back octet by octet.
 * Accepted addresses thus have a single spelling, which lets own_private_addresses find repeats by
 * comparing strings. networks resolves the host name and sends the results through the same
 * filter.
 */
#include "lan/private_address.hpp"

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <cstdint>

#include "common/errors.hpp"
#include "platform/environment.hpp"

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
    // At most three digits are read, so octet stays below 1000; a fourth digit is left over and
    // fails the dot or end check.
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
  // The 20-bit shift keeps the first octet and the upper half of the second: 172.16 to 172.31 give
  // 0xAC1, 172.32 gives 0xAC2.
  bool in_private_network =
      (value >> 24) == 10 || (value >> 20) == 0xAC1 || (value >> 16) == 0xC0A8;
  if (!in_private_network) return std::nullopt;
  // The last-octet rule holds whatever the real prefix length of the network.
  if (value % 256 == 0 || value % 256 == 255) return std::nullopt;
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 255) + "." +
         std::to_string((value >> 8) & 255) + "." + std::to_string(value & 255);
}

}  // namespace

std::optional<std::string> private_ip(std::string_view value) {
  auto parsed = parse_dotted_decimal(value);
  if (!parsed) return std::nullopt;
  return private_value(*parsed);
}

std::optional<std::string> private_ip(const Json& value) {
  if (value.is_string()) return private_ip(std::string_view(value.get_ref<const std::string&>()));
  if (value.is_number_integer()) {
    bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
    // Compared in 64 bits before narrowing: 7527203092 would otherwise wrap to 3232235796, which
    // is 192.168.1.20.
    if (!negative && value.get<std::uint64_t>() <= 0xFFFFFFFFu)
      return private_value(static_cast<std::uint32_t>(value.get<std::uint64_t>()));
  }
  return std::nullopt;  // negative, fractional, boolean or any other type
}

std::vector<std::string> own_private_addresses(const std::vector<std::string>& resolved) {
  constexpr std::size_t MAX_OWN_ADDRESSES = 4;
  std::vector<std::string> own;
  for (const auto& address : resolved) {
    auto ip = private_ip(std::string_view(address));
    if (!ip || std::find(own.begin(), own.end(), *ip) != own.end()) continue;
    own.push_back(*ip);
    // Only kept addresses count toward the limit, not refused or repeated ones.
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
  // A name that resolves to no private address is no error: the list is then empty.
  if (error) throw NetworkError("Cannot resolve the host name " + name + ": " + error.message());
  std::vector<std::string> resolved;
  for (const auto& entry : results) resolved.push_back(entry.endpoint().address().to_string());
  return own_private_addresses(resolved);
}
