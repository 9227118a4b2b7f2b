// Private address rules, for text and for stored JSON values.
#include <string>

#include "fuzz_check.hpp"
#include "lan/private_address.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const double number = input.ConsumeFloatingPoint<double>();
  const std::int64_t whole = input.ConsumeIntegral<std::int64_t>();
  const std::string text = input.ConsumeRemainingBytesAsString();

  auto address = private_ip(std::string_view(text));
  if (address) {
    // The canonical form is private too, and its own canonical form.
    require(private_ip(std::string_view(*address)) == address, "canonical form not stable");
    require(*address == text, "strict text changed by canonicalising");
    require(private_ip(Json(text)) == address, "text as JSON reads differently");
  }
  private_ip(Json(number));
  auto from_whole = private_ip(Json(whole));
  if (from_whole) require(private_ip(std::string_view(*from_whole)) == from_whole, "whole number");
  return 0;
}
