/*
 * Feeds raw HTTP request bytes to the request reader and checks that the result does not depend on
 * how those bytes are split into pieces. A table pairs each input with the start of its expected
 * outcome. Every input is read whole, then in two pieces, and short ones also byte by byte, with
 * each result flattened to text so that one comparison covers request line, headers, body and
 * refusals. A separate table checks the phrases for status codes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/http_status.hpp"
#include "host/http_wire.hpp"
#include "scripted_connection.hpp"

namespace {

// Statuses passed through from a device or the cloud keep their standard
// phrase on the status line; a code without one gets an empty phrase.
TEST(ReasonPhrase, StandardPhrasesAndEmptyForUnknownCodes) {
  struct Case {
    int status;
    const char* phrase;
  };
  // Codes 299, 306 and 599 lie in ranges that have known codes, so the empty phrase must come from
  // the exact code, not from its hundreds class.
  const Case cases[] = {
      {100, "Continue"},
      {102, "Processing"},
      {200, "OK"},
      {207, "Multi-Status"},
      {226, "IM Used"},
      {305, "Use Proxy"},
      {308, "Permanent Redirect"},
      {404, "Not Found"},
      {407, "Proxy Authentication Required"},
      {418, "I'm a Teapot"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {431, "Request Header Fields Too Large"},
      {504, "Gateway Timeout"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
      {299, ""},
      {306, ""},
      {599, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http_status::reason_phrase(c.status), c.phrase) << c.status;
  }
}

// What a head and the body after it came to, in one comparable text.
std::string outcome(std::vector<std::string> pieces, std::size_t body_length) {
  ScriptedConnection connection(std::move(pieces));
  wire::RequestReader reader(connection);
  auto result = reader.read_head();
  // The status tells refusals apart: 414 for a long request line, 431 for long headers, and 0 when
  // the input ends before the blank line.
  if (!result.head) return "refused " + std::to_string(result.refusal_status);
  std::string text = result.head->method + " " + result.head->target + " " + result.head->version;
  for (const auto& header : result.head->headers) {
    text += "\n" + header.name + "=" + header.value;
  }
  // The body must come from the same reader, because a single piece can carry the head and "hello"
  // together. A short body is returned as it is: asking for 10 bytes of "abc" gives "abc".
  return text + "\nbody=" + reader.read_exactly(body_length);
}

std::string repeat(char c, std::size_t count) {
  return std::string(count, c);
}

struct HeadCase {
  const char* name;
  std::string bytes;
  std::size_t body_length;
  std::string expected;  // prefix of the outcome
};

std::vector<HeadCase> head_cases() {
  const std::string host = "Host: 127.0.0.1:1\r\n";
  // Filler that makes the first line end exactly at the reader's chunk size.
  const std::string long_target = "/" + repeat('a', 16384 - 16);
  // A folded header whose pieces together pass the line limit.
  std::string folded = "X: a\r\n";
  while (folded.size() <= wire::MAX_LINE) folded += " " + repeat('A', 1000) + "\r\n";
  // Each line is 60006 bytes with its CR LF, short enough alone; the five add up to 300030, so
  // only the limit on the whole head can refuse them.
  std::string many_long;
  for (int i = 0; i < 5; ++i)
    many_long += "X" + std::to_string(i) + ": " + repeat('b', 60000) + "\r\n";
  // The request line passes at 5 + 65520 + 9 = 65534 bytes, or 65536 with CR LF, and is refused
  // one byte later. Blank lines before the request are skipped but still count towards the head
  // limit. The NUL row gives its length, 26, because a plain literal would stop at the NUL. Where
  // an expected text ends in a line feed, it also proves that the header value ends there.
  return {
      {"plain", "GET /api/health HTTP/1.1\r\n" + host + "\r\n", 0,
       "GET /api/health HTTP/1.1\nHost=127.0.0.1:1\nbody="},
      {"two_headers_and_body", "POST /x HTTP/1.1\r\nX: y\r\n" + host + "\r\nhello", 5,
       "POST /x HTTP/1.1\nX=y\nHost=127.0.0.1:1\nbody=hello"},
      {"bare_line_feeds", "GET / HTTP/1.0\nA: 1\n\n", 0, "GET / HTTP/1.0\nA=1\nbody="},
      {"leading_blank_lines", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", 0, "GET / HTTP/1.1\nbody="},
      {"folded", "GET / HTTP/1.1\r\nX: a\r\n  b \r\n\tc\r\n\r\n", 0, "GET / HTTP/1.1\nX=a b c\n"},
      {"line_ends_at_chunk_size", "GET " + long_target + " HTTP/1.1\r\n" + host + "\r\n", 0,
       "GET " + long_target + " HTTP/1.1\nHost="},
      {"request_line_at_limit", "GET /" + repeat('a', 65534 - 14) + " HTTP/1.1\r\n\r\n", 0,
       "GET /aaa"},
      {"request_line_over_limit", "GET /" + repeat('a', 65535 - 14) + " HTTP/1.1\r\n\r\n", 0,
       "refused 414"},
      {"header_over_limit", "GET / HTTP/1.1\r\nX: " + repeat('a', 65536) + "\r\n\r\n", 0,
       "refused 431"},
      {"folded_over_limit", "GET / HTTP/1.1\r\n" + folded + "\r\n", 0, "refused 431"},
      {"head_over_limit", "GET / HTTP/1.1\r\n" + many_long + "\r\n", 0, "refused 431"},
      {"blank_lines_fill_the_head", repeat('\n', wire::MAX_HEAD) + "GET / HTTP/1.1\r\n\r\n", 0,
       "refused 431"},
      {"fold_without_header", "GET / HTTP/1.1\r\n x\r\n\r\n", 0, "refused 400"},
      // Found by fuzzing: a CR inside a line passed into header values.
      {"bare_cr_in_header", "GET / HTTP/1.1\r\nX: a\rInjected: b\r\n\r\n", 0, "refused 400"},
      {"bare_cr_in_fold", "GET / HTTP/1.1\r\nX: a\r\n b\rc\r\n\r\n", 0, "refused 400"},
      {"cr_before_cr_lf", "GET / HTTP/1.1\r\nX: a\r\r\n\r\n", 0, "refused 400"},
      {"bare_cr_in_request_line", "GET /a\rb HTTP/1.1\r\n\r\n", 0, "refused 400"},
      // Control bytes in a value, tab alone excepted, never reach a route.
      {"nul_in_value", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), 0, "refused 400"},
      {"escape_in_value", "GET / HTTP/1.1\r\nX: a\x1b[2Jb\r\n\r\n", 0, "refused 400"},
      {"delete_in_value", "GET / HTTP/1.1\r\nX: a\x7f\r\n\r\n", 0, "refused 400"},
      {"control_in_fold", "GET / HTTP/1.1\r\nX: a\r\n b\x01\r\n\r\n", 0, "refused 400"},
      {"tab_and_high_bytes_pass", "GET / HTTP/1.1\r\nX: a\tb \xe4\xbd\xa0\r\n\r\n", 0,
       "GET / HTTP/1.1\nX=a\tb \xe4\xbd\xa0\n"},
      {"cut_head", "GET / HTTP/1.1\r\nX: y\r\n", 0, "refused 0"},
      {"other_method", "PUT / HTTP/1.1\r\n\r\n", 0, "refused 501"},
      {"cut_body", "POST / HTTP/1.1\r\n\r\nabc", 10, "POST / HTTP/1.1\nbody=abc"},
  };
}

// GoogleTest finds this by argument lookup, so it must stay in the namespace of HeadCase. Printing
// just the name keeps huge inputs out of failure messages.
void PrintTo(const HeadCase& c, std::ostream* out) {
  *out << c.name;
}

class HeadReading : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadReading, SameOutcomeHoweverTheBytesAreCut) {
  const HeadCase& c = GetParam();
  std::string whole = outcome({c.bytes}, c.body_length);
  EXPECT_EQ(whole.substr(0, c.expected.size()), c.expected);
  // Every single cut, then two cuts around the places that matter most.
  const std::size_t step = c.bytes.size() > 4096 ? c.bytes.size() / 61 : 1;
  // Up to 4096 bytes the step is 1 and each position is tried. The 16405-byte chunk-size row has
  // step 268, which gives 61 cuts, plus the ones at 16384 and just before the last byte.
  for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
    if (cut % step != 0 && cut != 16384 && cut != c.bytes.size() - 1)
      continue;  // long heads: a spread of cuts is enough
    ASSERT_EQ(outcome({c.bytes.substr(0, cut), c.bytes.substr(cut)}, c.body_length), whole)
        << "cut at " << cut;
  }
  if (c.bytes.size() <= 4096) {
    // Single bytes make the reader carry unfinished lines over many reads, which two pieces cannot
    // show.
    std::vector<std::string> bytes;
    for (char b : c.bytes) bytes.emplace_back(1, b);
    EXPECT_EQ(outcome(bytes, c.body_length), whole) << "one byte at a time";
  }
}

// Each row's name becomes part of a test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, HeadReading, ::testing::ValuesIn(head_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
