// The request-head reader and the body after it: the same bytes must give
// the same request however the network cuts them.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "host/http_wire.hpp"
#include "scripted_connection.hpp"

namespace {

// Runs a fresh reader over the pieces and flattens what it found into one string, so two ways of
// cutting the same bytes compare with a single ==. A refusal is an outcome as well, and its status
// must not depend on the cuts.
std::string outcome(std::vector<std::string> pieces, std::size_t body_length) {
  ScriptedConnection connection(std::move(pieces));
  wire::RequestReader reader(connection);
  auto result = reader.read_head();
  if (!result.head) return "refused " + std::to_string(result.refusal_status);
  const auto& head = *result.head;
  require(head.method == "GET" || head.method == "POST", "only GET and POST pass");
  require(result.refusal_status == 0, "a head and a refusal at once");
  std::string text = head.method + '\n' + head.target + '\n' + head.version;
  for (const auto& header : head.headers) {
    require(header.name.find_first_of(":\r\n \t") == std::string::npos, "header name");
    require(header.value.find_first_of("\r\n") == std::string::npos, "line end in a value");
    text += '\n' + header.name + '=' + header.value;
  }
  require(head.headers.size() <= wire::MAX_HEADERS, "header count");
  // The same reader goes on to the body, so body bytes that arrived in one piece with the end of
  // the head must not be lost. A body shorter than asked is accepted.
  std::string body = reader.read_exactly(body_length);
  require(body.size() <= body_length, "body longer than asked");
  return text + "\nbody=" + body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Chosen apart from any Content-Length in the bytes, so the read may ask for more or less than
  // is there.
  const std::size_t body_length = input.ConsumeIntegralInRange<std::size_t>(0, 64);
  const int cuts = input.ConsumeIntegralInRange<int>(0, 16);
  std::vector<std::size_t> points;
  for (int i = 0; i < cuts; ++i) points.push_back(input.ConsumeIntegral<std::uint16_t>());
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  std::string whole = outcome({bytes}, body_length);
  std::vector<std::string> pieces;
  // The + 1 allows a cut at the very end and keeps the divisor above zero for empty input. With 10
  // bytes, points 25 and 3 both become 3, giving pieces of 3, 0 and 7 bytes.
  for (auto& point : points) point %= bytes.size() + 1;
  // Sorted so that point - start below cannot go negative and wrap around.
  std::sort(points.begin(), points.end());
  std::size_t start = 0;
  for (std::size_t point : points) {
    pieces.push_back(bytes.substr(start, point - start));
    start = point;
  }
  pieces.push_back(bytes.substr(start));
  require(outcome(pieces, body_length) == whole, "a cut head reads differently");
  // Byte by byte is the hardest cut of all.
  if (bytes.size() <= 512) {
    std::vector<std::string> single;
    for (char c : bytes) single.emplace_back(1, c);
    require(outcome(single, body_length) == whole, "a trickled head reads differently");
  }
  return 0;
}
