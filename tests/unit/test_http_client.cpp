/*
 * Tests the HTTP client over loopback: a test describes what a peer should do on each connection,
 * runs one real exchange against it, and compares the response, the error type, the timing or the
 * raw bytes that went over the wire. ScriptedServer plays the scripts on its own thread while the
 * test thread makes the blocking call, and the recorded requests cross between the two threads
 * under a mutex. Most of the variety sits in parameter tables, whose row names also become test
 * names and decide what is skipped under Wine. Expected errors are reduced to a small Failure enum
 * by failure_of(), so a row can state which class of error it wants. A server has to be built
 * before its URL is known, and it must outlive the exchange made with it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "net/http_client.hpp"
#include "net/redirect.hpp"
#include "platform/environment.hpp"
#include "platform/socket.hpp"
#include "scoped_env.hpp"
#include "wine.hpp"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using asio::ip::tcp;
using std::chrono::milliseconds;

// What the fake server does on one connection.
struct Script {
  // The pause comes before the bytes, so a step of 0ms and "abc" sends at once, while 50ms and
  // "def" is sent 50 ms after the previous step's write returned.
  struct Step {
    milliseconds pause;
    std::string bytes;
  };
  std::vector<Step> steps;   // sent in order once the request was read
  bool hold = false;         // then stay open and silent until the server stops
  bool read_request = true;  // false: answer (or close) at once, reading nothing
  bool read_body = true;     // false: read the request head only
};

// One step with no pause and the defaults for the rest: read the request in full, send the bytes,
// then close. The close matters for replies that state no length, since it is what ends their
// body.
Script answer(std::string bytes) {
  return {{{0ms, std::move(bytes)}}};
}

// A loopback HTTP peer that plays one script per accepted connection, in
// order, and keeps the raw bytes of every request it read.
class ScriptedServer {
 public:
  // The listener is already bound and listening when the constructor returns, so a client may
  // connect before the server thread reaches its first accept; the connection waits in the
  // backlog. The thread is started in the body, not in the initializer list, because mutex_ and
  // requests_ are declared after thread_ and must exist before run() touches them.
  explicit ScriptedServer(std::vector<Script> scripts, int backlog = 16)
      : scripts_(std::move(scripts)) {
    listener_.open(tcp::v4());
    // Port 0 lets the system pick a free port, which is read back below, so servers in one test or
    // in parallel runs do not collide.
    listener_.bind({asio::ip::address_v4::loopback(), 0});
    listener_.listen(backlog);
    port_ = listener_.local_endpoint().port();
    // Without scripts there is no thread and nothing is ever accepted, but the port still listens.
    // The tests for full accept queues and refused connections build on that.
    if (!scripts_.empty()) thread_ = std::thread([this] { run(); });
  }
  // The join has to end before the members go away, because the thread uses them all along. Waits
  // and holds look at stop_ about every 20 ms. The loop over a script's steps does not, so a long
  // list of steps is cut short by a failed write once the client has closed its end.
  ~ScriptedServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path = "/") const { return origin() + path; }
  // Returns a copy, as the server thread may still be appending. A request is recorded before its
  // reply is sent, so a test that has received a scripted answer will find the request here. A
  // connection on which nothing was read counts as an empty string.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Works for the listener, where readable means that a connection is pending, and for a peer,
  // where it means data or the end of the stream. Waiting in slices of 20 ms lets the destructor
  // end the thread although no client ever comes. False is returned only because of a stop.
  template <typename Socket>
  bool wait_readable(Socket& socket) {
    while (!stop_) {
      if (platform::wait_socket(static_cast<platform::SocketHandle>(socket.native_handle()),
                                platform::SocketWait::Readable, 20ms)) {
        return true;
      }
    }
    return false;
  }

  // Connections are served strictly one after another, and each peer socket is closed as its loop
  // turn ends. A client that follows a redirect therefore has its second connection accepted only
  // after the first script is done. Connections beyond the last script are left in the backlog,
  // unanswered.
  void run() {
    for (const auto& script : scripts_) {
      if (!wait_readable(listener_)) return;
      tcp::socket peer(io_);
      std::error_code ec;
      listener_.accept(peer, ec);
      if (ec) return;
      serve(peer, script);
    }
  }

  void serve(tcp::socket& peer, const Script& script) {
    std::string request;
    char buffer[65536];
    // npos stands for a head that is not complete yet and keeps the loop reading. Once the blank
    // line is found, the value becomes the full size of the request: with a blank line at offset
    // 60 and a Content-Length of 3 it is 60 + 4 + 3 = 67.
    std::size_t wanted = std::string::npos;
    std::error_code ec;
    while (script.read_request && request.size() < wanted && wait_readable(peer)) {
      std::size_t got = peer.read_some(asio::buffer(buffer), ec);
      // The client closing early ends the reading but not the script: what has arrived is still
      // recorded and the steps are still tried.
      if (ec || got == 0) break;
      request.append(buffer, got);
      auto end = request.find("\r\n\r\n");
      if (wanted == std::string::npos && end != std::string::npos) {
        wanted = end + 4;
        auto length = request.find("\r\nContent-Length: ");
        // A match after the head's end would be text inside the body, hence the comparison with
        // end. The 18 skips the CRLF and "Content-Length: " itself, and stoul stops at the CR
        // behind the digits. Without read_body the target stays at the end of the head, so a large
        // upload remains in the socket buffers and the sender stalls.
        if (script.read_body && length != std::string::npos && length < end) {
          wanted += std::stoul(request.substr(length + 18));
        }
      }
    }
    {
      // Recording comes before the first reply byte; the other way round, a test could have its
      // response and look at requests() too early.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    for (const auto& step : script.steps) {
      std::this_thread::sleep_for(step.pause);
      // The overload with an error code is needed here: a client that gives up makes this write
      // fail, and an exception leaving the thread function would terminate the whole test program.
      asio::write(peer, asio::buffer(step.bytes), ec);
      if (ec) return;
    }
    // Holding reads nothing more, so a large upload stalls as well.
    while (script.hold && !stop_) std::this_thread::sleep_for(20ms);
  }

  std::vector<Script> scripts_;
  // Never run: the server uses blocking calls only. It must stay declared ahead of listener_,
  // which is constructed from it.
  asio::io_context io_;
  tcp::acceptor listener_{io_};
  int port_ = 0;
  // Written by the thread that destroys the server and read by the server thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Mutable so that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// The limit bounds a single wait, not the whole exchange; a 600 ms answer in three parts passes
// with 500 ms further down. Tests start from these options and change only the fields they are
// about.
net::Options quick(milliseconds limit = 2000ms, bool follow = false) {
  return net::direct_options(limit, follow);
}

// The nullopt is a request without a body, as distinct from a body that is an empty string.
net::Response get(const std::string& url, const net::Options& options = quick()) {
  return net::fetch({"GET", url, {}, std::nullopt}, options);
}

// None means the call returned normally. General is a runtime_error that is neither of the two
// network classes, which is how a malformed answer shows up.
enum class Failure { None, Network, Timeout, General };

// Handlers are tried from the top, so runtime_error, the broadest, has to stay last. An exception
// that matches none of them, such as Aborted, goes on to the caller.
Failure failure_of(const std::function<void()>& call) {
  try {
    call();
    return Failure::None;
  } catch (const TimeoutError&) {
    return Failure::Timeout;
  } catch (const NetworkError&) {
    return Failure::Network;
  } catch (const std::runtime_error&) {
    return Failure::General;
  }
}

// Splits a recorded request into its head lines and its body.
std::pair<std::vector<std::string>, std::string> split_request(const std::string& raw) {
  // The record must contain a complete head, since all offsets build on the first blank line;
  // later blank lines belong to the body. For "GET / HTTP/1.1\r\nHost: h\r\n\r\nq" the result is
  // two lines and the body "q": the last line's CRLF is the one found at end, which moves at past
  // end and stops the loop.
  auto end = raw.find("\r\n\r\n");
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < end;) {
    auto next = raw.find("\r\n", at);
    lines.push_back(raw.substr(at, next - at));
    at = next + 2;
  }
  return {lines, raw.substr(end + 4)};
}

// Answers that Wine's own WinHTTP reads wrongly: it ends the head at a
// folded header line and passes the rest of the head on as body; of a
// 100 Continue it drops the status line only and takes the blank line
// after it for the next status line; it misreads a broken chunk size.
// Windows' WinHTTP is not Wine's, so these rows say nothing about the
// program there.
bool wine_misreads(std::string_view name) {
  // The names are rows from three different tables (Answers, FinalAnswers and Failures). Renaming
  // a row there without renaming it here makes it run under Wine again.
  static const std::vector<std::string_view> rows = {
      "until_close", "interim_head_dropped", "bad_chunk", "redirect_not_followed_folded_location",
      "redirect_after_interim_followed"};
  return under_wine() && std::find(rows.begin(), rows.end(), name) != rows.end();
}

struct AnswerCase {
  const char* name;
  std::string reply;
  int status;
  std::string body;
  // nullopt is for answers that state no length, such as chunked ones; a 0 means that the head
  // really said zero.
  std::optional<std::uint64_t> content_length;
  // Compared in order, with the spelling of the names as sent and with duplicates kept.
  net::Headers headers;
};

// Googletest finds this by argument-dependent lookup and uses it when it describes a parameter.
// Without it, the struct would be printed as raw bytes. The same holds for the other PrintTo
// functions.
void PrintTo(const AnswerCase& row, std::ostream* out) {
  *out << row.name;
}

class Answers : public testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, StatusHeadersAndBodyOfTheFinalAnswer) {
  const auto& c = GetParam();
  if (wine_misreads(c.name)) GTEST_SKIP() << "Wine's WinHTTP misreads this answer";
  ScriptedServer server({answer(c.reply)});
  auto response = get(server.url());
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.body, c.body);
  EXPECT_EQ(response.content_length, c.content_length);
  // An ASSERT, as the loop below indexes both lists and must not run when their sizes differ.
  ASSERT_EQ(response.headers.size(), c.headers.size());
  for (std::size_t i = 0; i < c.headers.size(); ++i) {
    EXPECT_EQ(response.headers[i].name, c.headers[i].name);
    EXPECT_EQ(response.headers[i].value, c.headers[i].value);
  }
}

// The chunked reply carries a NUL, so its literal has the s suffix; as a plain C string it would
// end at that byte. Its chunks of 3 and 2 bytes make the 5 bytes expected. In until_close the
// fold, a CRLF and two blanks, is expected as one blank: "one two". The lambda's names must be
// unique within the suite and made of letters, digits and underscores, or googletest rejects them.
INSTANTIATE_TEST_SUITE_P(
    HttpClient, Answers,
    testing::Values(
        AnswerCase{"length",
                   "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Two: a\r\nx-two: b\r\n"
                   "Content-Length: 5\r\n\r\nhello",
                   200,
                   "hello",
                   5,
                   {{"Content-Type", "text/plain"},
                    {"X-Two", "a"},
                    {"x-two", "b"},
                    {"Content-Length", "5"}}},
        AnswerCase{"chunked",
                   "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "3\r\nabc\r\n2\r\n\0z\r\n0\r\n\r\n"s,
                   404,
                   std::string("abc\0z", 5),
                   std::nullopt,
                   {{"Transfer-Encoding", "chunked"}}},
        AnswerCase{"until_close",
                   "HTTP/1.0 500 Oops\r\nX-Folded: one\r\n  two\r\n\r\nrest of it",
                   500,
                   "rest of it",
                   std::nullopt,
                   {{"X-Folded", "one two"}}},
        AnswerCase{"interim_head_dropped",
                   "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\n"
                   "HTTP/1.1 204 No Content\r\nX-Late: 2\r\n\r\n",
                   204,
                   "",
                   std::nullopt,
                   {{"X-Late", "2"}}},
        // one length said twice is one length
        AnswerCase{"repeated_length",
                   "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\nhello",
                   200,
                   "hello",
                   5,
                   {{"Content-Length", "5"}, {"content-length", "5"}}},
        AnswerCase{"length_list_of_one_value",
                   "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello",
                   200,
                   "hello",
                   5,
                   {{"Content-Length", "5, 5"}}},
        // header bytes as they came, whatever the system's code page
        AnswerCase{"raw_header_bytes",
                   "HTTP/1.1 301 Moved\r\nSet-Cookie: n=\xE4\xB8\xAD\r\nX-Latin: caf\xE9\r\n"
                   "Location: /\xE4\xB8\xAD\r\nContent-Length: 0\r\n\r\n",
                   301,
                   "",
                   0,
                   {{"Set-Cookie", "n=\xE4\xB8\xAD"},
                    {"X-Latin", "caf\xE9"},
                    {"Location", "/\xE4\xB8\xAD"},
                    {"Content-Length", "0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// "Name: value" per header, for comparing whole lists.
std::vector<std::string> lines_of(const net::Headers& headers) {
  std::vector<std::string> lines;
  for (const auto& header : headers) lines.push_back(header.name + ": " + header.value);
  return lines;
}

// Rows that expect a failure can end after the replies, because the remaining fields have defaults
// that mean just that.
struct FinalCase {
  const char* name;
  bool follow;
  std::vector<std::string> replies;  // one per connection
  int status = 0;                    // 0: the call fails as a malformed answer
  std::vector<std::string> headers = {};
  std::string body = {};
};

void PrintTo(const FinalCase& row, std::ostream* out) {
  *out << row.name;
}

class FinalAnswers : public testing::TestWithParam<FinalCase> {};

// Whatever heads a peer sends, the call gives one real status (its head
// delivered once, before the body) or fails; it never makes one up.
TEST_P(FinalAnswers, RealStatusOrAMalformedAnswer) {
  const auto& c = GetParam();
  if (wine_misreads(c.name)) GTEST_SKIP() << "Wine's WinHTTP misreads this answer";
  std::vector<Script> scripts;
  for (const auto& reply : c.replies) scripts.push_back(answer(reply));
  ScriptedServer server(scripts);
  auto options = quick(1000ms, c.follow);
  // Collects the status of each on_head call, so one comparison checks both how often the hook ran
  // and what it saw.
  std::vector<int> heads;
  options.on_head = [&](const net::Response& head) { heads.push_back(head.status); };
  if (c.status == 0) {
    // The hook must stay silent too: in redirect_to_a_switch a valid 302 arrives first, yet the
    // caller gets to see no head, since only a final answer counts.
    EXPECT_EQ(failure_of([&] { get(server.url(), options); }), Failure::General);
    EXPECT_EQ(heads, std::vector<int>{});
    return;
  }
  auto response = get(server.url(), options);
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(heads, std::vector<int>{c.status});
  EXPECT_EQ(lines_of(response.headers), c.headers);
  EXPECT_EQ(response.body, c.body);
}

// The answer behind a redirect's target. A row that must not follow can list it as well: a client
// that went there would then report 200 and "next" instead of the 302 wanted, a clearer failure
// than a timeout.
const std::string NEXT = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";

// The first rows leave status at 0: a 101 nobody asked for, an interim head with nothing after it,
// and codes from 600 up all have to fail as malformed. The redirect_not_followed rows hand the
// redirect itself back, with its own headers and body, when its Location is missing, unusable or
// of another scheme. Where a redirect is followed, no header of the earlier answer may appear in
// the list.
INSTANTIATE_TEST_SUITE_P(
    HttpClient, FinalAnswers,
    testing::Values(
        FinalCase{"switching_protocols_unasked",
                  false,
                  {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nnot http"}},
        FinalCase{"switching_protocols_http10", false, {"HTTP/1.0 101 Switching\r\n\r\nabc"}},
        FinalCase{"switching_protocols_alone", true, {"HTTP/1.1 101 Switching Protocols\r\n\r\n"}},
        FinalCase{"interim_then_close", false, {"HTTP/1.1 100 Continue\r\n\r\n"}},
        FinalCase{"interim_then_switch",
                  false,
                  {"HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 101 Switching\r\n\r\nabc"}},
        FinalCase{"status_600", false, {"HTTP/1.1 600 Beyond\r\nContent-Length: 0\r\n\r\n"}},
        FinalCase{"status_999", true, {"HTTP/1.1 999 Beyond\r\nContent-Length: 0\r\n\r\n"}},
        FinalCase{"redirect_to_a_switch",
                  true,
                  {"HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n",
                   "HTTP/1.1 101 Switching Protocols\r\n\r\nabc"}},
        FinalCase{"redirect_not_followed_without_location",
                  true,
                  {"HTTP/1.1 302 Found\r\nContent-Length: 3\r\n\r\nabc"},
                  302,
                  {"Content-Length: 3"},
                  "abc"},
        // libcurl reads "Location:" as empty and stays; unfolded it looks followable
        FinalCase{
            "redirect_not_followed_folded_location",
            true,
            {"HTTP/1.1 302 Found\r\nLocation:\r\n /next\r\nContent-Length: 3\r\n\r\nabc", NEXT},
            302,
            {"Location: /next", "Content-Length: 3"},
            "abc"},
        FinalCase{"redirect_not_followed_bad_location",
                  true,
                  {"HTTP/1.1 301 Moved\r\nLocation: http://[::1\r\nContent-Length: 0\r\n\r\n"},
                  301,
                  {"Location: http://[::1", "Content-Length: 0"},
                  ""},
        FinalCase{
            "redirect_not_followed_other_scheme",
            true,
            {"HTTP/1.1 307 Moved\r\nLocation: ftp://192.0.2.1/x\r\nContent-Length: 0\r\n\r\n"},
            307,
            {"Location: ftp://192.0.2.1/x", "Content-Length: 0"},
            ""},
        // libcurl skips an empty Location and follows the next one
        FinalCase{"redirect_followed_by_second_location",
                  true,
                  {"HTTP/1.1 302 Found\r\nLocation: \r\nLocation: /next\r\n\r\n", NEXT},
                  200,
                  {"Content-Length: 4"},
                  "next"},
        FinalCase{"redirect_after_interim_followed",
                  true,
                  {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 303 See Other\r\nLocation: /next\r\n\r\n",
                   NEXT},
                  200,
                  {"Content-Length: 4"},
                  "next"}),
    [](const auto& info) { return std::string(info.param.name); });

// A header with an empty value and a missing header are different results: "" for B, nullopt for
// C.
TEST(HttpClient, FindHeaderIsCaseInsensitiveAndFirstWins) {
  net::Headers headers{{"X-A", "1"}, {"x-a", "2"}, {"B", ""}};
  EXPECT_EQ(net::find_header(headers, "x-A"), "1");
  EXPECT_EQ(net::find_header(headers, "b"), "");
  EXPECT_EQ(net::find_header(headers, "C"), std::nullopt);
}

struct WireCase {
  const char* name;
  net::Request request;            // url path only; the server's origin is put in front
  std::vector<std::string> head;   // the caller's, in order after the request line and Host
  std::vector<std::string> added;  // the client's own, after them in any order
  std::string body;
};

void PrintTo(const WireCase& row, std::ostream* out) {
  *out << row.name;
}

class Wire : public testing::TestWithParam<WireCase> {};

TEST_P(Wire, HeadersInOrderAndBodyBytesAsGiven) {
  const auto& c = GetParam();
  ScriptedServer server({answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
  // The parameter is const and shared, so the origin is added to a copy; c.request.url stays the
  // bare path that the expected request line needs.
  auto request = c.request;
  request.url = server.url(request.url);
  EXPECT_EQ(net::fetch(request, quick()).status, 200);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  auto [lines, body] = split_request(requests[0]);
  // Blanks at a line's end are optional white space; some clients send one
  // after an empty value.
  for (auto& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  // The recorded lines are checked in two parts: a fixed prefix (request line, Host, the caller's
  // headers in their order) and the rest, which the client added itself. For the "get" row the
  // prefix has four lines and the rest must be empty, so an extra header of the client's own fails
  // the test.
  std::vector<std::string> expected{c.request.method + " " + c.request.url + " HTTP/1.1",
                                    "Host: 127.0.0.1:" + std::to_string(server.port())};
  expected.insert(expected.end(), c.head.begin(), c.head.end());
  // The min() keeps the iterator inside the list when fewer lines arrived than expected. The rest
  // is then empty, and the comparison of the prefix shows what is absent.
  auto own_start =
      lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), expected.size()));
  // Copied out before the erase, which invalidates own_start.
  std::vector<std::string> own(own_start, lines.end());
  lines.erase(own_start, lines.end());
  EXPECT_EQ(lines, expected);
  auto added = c.added;
  // Both sides are sorted since the order of the client's own headers is left open.
  std::sort(own.begin(), own.end());
  std::sort(added.begin(), added.end());
  EXPECT_EQ(own, added);
  // EXPECT_TRUE instead of EXPECT_EQ, so that a mismatch does not print megabytes of body.
  EXPECT_TRUE(body == c.body) << "body of " << body.size() << " bytes differs";
}

// The explicit size is needed because of the NUL in second place; the constructor without it would
// keep only "a".
const std::string BINARY_BODY("a\0b\r\n\xff", 6);
// 2 << 20 is 2097152 bytes. The put_large row lists only Content-Length as added, so an Expect
// header on the wire would make it fail.
const std::string LARGE_BODY(2 << 20, 'x');  // large enough for libcurl to want Expect

// The rows pin down what the client adds: a length whenever there is a body, a length of 0 for a
// POST without one, nothing for a plain GET, and the form content type only where a POST's caller
// gave no type.
INSTANTIATE_TEST_SUITE_P(
    HttpClient, Wire,
    testing::Values(
        WireCase{"get",
                 {"GET", "/a?b=c", {{"User-Agent", "t/1"}, {"Accept", "application/json"}}, {}},
                 {"User-Agent: t/1", "Accept: application/json"},
                 {},
                 ""},
        WireCase{"post_binary",
                 {"POST",
                  "/p",
                  {{"X-B", "2"}, {"Content-Type", "application/octet-stream"}, {"X-Empty", ""}},
                  BINARY_BODY},
                 {"X-B: 2", "Content-Type: application/octet-stream", "X-Empty:"},
                 {"Content-Length: 6"},
                 BINARY_BODY},
        WireCase{"post_default_type",
                 {"POST", "/p", {}, "a=1"},
                 {},
                 {"Content-Length: 3", "Content-Type: application/x-www-form-urlencoded"},
                 "a=1"},
        WireCase{
            "post_without_body", {"POST", "/p", {}, std::nullopt}, {}, {"Content-Length: 0"}, ""},
        WireCase{"get_with_body",
                 {"GET", "/g", {{"Content-Type", "text/plain"}}, "q"},
                 {"Content-Type: text/plain"},
                 {"Content-Length: 1"},
                 "q"},
        WireCase{"put_large",
                 {"PUT", "/u", {{"Content-Type", "x/y"}}, LARGE_BODY},
                 {"Content-Type: x/y"},
                 {"Content-Length: " + std::to_string(LARGE_BODY.size())},
                 LARGE_BODY}),
    [](const auto& info) { return std::string(info.param.name); });

// expected is the smaller of the body's 300000 bytes and limit + 1.
struct LimitCase {
  const char* name;
  std::size_t limit;
  bool use_sink;
  std::size_t expected;
};

void PrintTo(const LimitCase& row, std::ostream* out) {
  *out << row.name;
}

class ReadLimit : public testing::TestWithParam<LimitCase> {};

// The extra byte lets a caller tell a cut body from one that just fits: with a limit of 300000 the
// size equals the limit, with 299999 it is 300000 and so exceeds it. A limit of 0 is a real limit
// and yields one byte.
TEST_P(ReadLimit, ReadsAtMostOneByteMoreThanTheLimit) {
  const auto& c = GetParam();
  const std::string body(300000, 'b');
  ScriptedServer server({answer("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + body)});
  auto options = quick();
  options.read_limit = c.limit;
  std::string sunk;
  // With a sink the bytes go there and response.body stays empty; the limit applies in the same
  // way.
  if (c.use_sink) options.sink = [&](std::string_view chunk) { sunk.append(chunk); };
  auto response = get(server.url(), options);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ((c.use_sink ? sunk : response.body).size(), c.expected);
  if (c.use_sink) {
    EXPECT_TRUE(response.body.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(HttpClient, ReadLimit,
                         testing::Values(LimitCase{"small", 4, false, 5},
                                         LimitCase{"exact", 300000, false, 300000},
                                         LimitCase{"one_short", 299999, false, 300000},
                                         LimitCase{"zero", 0, false, 1},
                                         LimitCase{"sink_cut", 100000, true, 100001}),
                         [](const auto& info) { return std::string(info.param.name); });

// Offers the same cookie for whatever URL it is asked about, so whether a request carries one is
// decided by the client alone. Both lists keep the order of the calls. Options holds a plain
// pointer to the jar, which therefore has to outlive the exchange.
class RecordingJar : public net::CookieStore {
 public:
  std::string cookie_header(const std::string& url) override {
    asked.push_back(url);
    return "sid=1";
  }
  void set_cookie(const std::string& url, const std::string& value) override {
    stored.push_back(url + " " + value);
  }
  std::vector<std::string> asked, stored;
};

// Runs the same two answers with and without following. The jar is asked once, for the first URL,
// but receives the cookies of each answer read, filed under the URL that sent them. Without
// following, the second script is left unplayed and the server's destructor ends the wait for it.
TEST(HttpClient, RedirectFollowedOrReturnedWithCookiesOfEveryAnswer) {
  for (bool follow : {true, false}) {
    SCOPED_TRACE(follow ? "follow" : "no redirect");
    ScriptedServer server({answer("HTTP/1.1 302 Found\r\nLocation: /next\r\nSet-Cookie: a=1\r\n"
                                  "Content-Length: 5\r\n\r\nmoved"),
                           answer("HTTP/1.1 200 OK\r\nSet-Cookie: b=2\r\nSet-Cookie: c=3\r\n"
                                  "Content-Length: 5\r\n\r\nfinal")});
    RecordingJar jar;
    auto options = quick(2000ms, follow);
    options.cookies = &jar;
    int heads = 0;
    options.on_head = [&](const net::Response&) { ++heads; };
    auto response = get(server.url("/start"), options);

    // One call in both passes: when the redirect is followed, its 302 head is not reported.
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(jar.asked, std::vector<std::string>{server.url("/start")});
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests[0].find("\r\nCookie: sid=1\r\n"), std::string::npos);
    if (follow) {
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body, "final");
      // The final response must hold only its own headers, none left over from the 302.
      EXPECT_EQ(response.header("Location"), std::nullopt);
      EXPECT_EQ(requests.size(), 2u);
      EXPECT_EQ(jar.stored, (std::vector<std::string>{server.url("/start") + " a=1",
                                                      server.url("/next") + " b=2",
                                                      server.url("/next") + " c=3"}));
    } else {
      EXPECT_EQ(response.status, 302);
      EXPECT_EQ(response.body, "moved");
      EXPECT_EQ(response.header("location"), "/next");
      EXPECT_EQ(requests.size(), 1u);
      EXPECT_EQ(jar.stored, std::vector<std::string>{server.url("/start") + " a=1"});
    }
  }
}

// Deliberately no std::exception, so it can reach a test only by passing through the client
// unchanged. The number tells which hook threw it: 1 for on_head, 2 for the sink, 3 for
// on_redirect.
struct Aborted {
  int where;
};

TEST(HttpClient, RedirectToAnotherOriginGetsNeitherCookieNorTheCallersHost) {
  for (bool same_origin : {true, false}) {
    SCOPED_TRACE(same_origin ? "same origin" : "another port");
    // Built before first, whose Location has to name this server's port. When the redirect stays
    // on the same origin, this server is never contacted.
    ScriptedServer other({answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
    ScriptedServer first({answer("HTTP/1.1 302 Found\r\nLocation: " +
                                 (same_origin ? std::string("/next") : other.url("/next")) +
                                 "\r\nContent-Length: 0\r\n\r\n"),
                          answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
    RecordingJar jar;
    auto options = quick(2000ms, true);
    options.cookies = &jar;
    // The Host the reuse check names, as the caller's own header.
    const std::string host = "127.0.0.1:" + std::to_string(first.port());
    net::Request request{"GET", first.url("/start"), {{"Host", host}}, {}};
    EXPECT_EQ(net::fetch(request, options).status, 200);

    auto hops = first.requests();
    ASSERT_FALSE(hops.empty());
    EXPECT_NE(hops[0].find("\r\nHost: " + host + "\r\n"), std::string::npos) << hops[0];
    EXPECT_NE(hops[0].find("\r\nCookie: sid=1\r\n"), std::string::npos) << hops[0];
    if (same_origin) {
      ASSERT_EQ(hops.size(), 2u);
    } else {
      // Puts the second hop at the back of the list in both passes, so the checks below need no
      // cases. at(0) throws if the other server recorded nothing, which fails the test instead of
      // reading past the end.
      hops.push_back(other.requests().at(0));
    }
    const std::string& next = hops.back();
    EXPECT_TRUE(next.starts_with("GET /next ")) << next;
    // Compares two conditions: the cookie has to be absent exactly when the origin changed. A
    // different port on the same address is enough to count as another origin.
    EXPECT_EQ(next.find("\r\nCookie:") == std::string::npos, !same_origin) << next;
    const int next_port = same_origin ? first.port() : other.port();
    EXPECT_NE(next.find("\r\nHost: 127.0.0.1:" + std::to_string(next_port) + "\r\n"),
              std::string::npos)
        << next;
    // The first and the last match being the same means that there is exactly one Host line; the
    // caller's must be replaced, not joined by a second.
    EXPECT_EQ(next.find("\r\nHost:"), next.rfind("\r\nHost:")) << next;
  }
}

TEST(HttpClient, OnRedirectMayRefuseAHopBeforeAnythingIsSentThere) {
  ScriptedServer other({answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
  ScriptedServer first({answer("HTTP/1.1 307 Moved\r\nLocation: " + other.url("/next") +
                               "\r\nContent-Length: 0\r\n\r\n")});
  auto options = quick(2000ms, true);
  std::vector<std::string> asked;
  // The hook receives the absolute URL of the next hop. Throwing from it is how a caller refuses,
  // and the exception has to come out of the call as it was thrown.
  options.on_redirect = [&](const std::string& next) {
    asked.push_back(next);
    throw Aborted{3};
  };
  try {
    get(first.url("/start"), options);
    ADD_FAILURE() << "no exception";
  } catch (const Aborted& aborted) {
    EXPECT_EQ(aborted.where, 3);
  }
  EXPECT_EQ(asked, std::vector<std::string>{other.url("/next")});
  // A connection to the next hop may have been made, but no byte went there.
  for (const auto& request : other.requests()) EXPECT_EQ(request, "");
}

TEST(HttpClient, RequestHeadersOutsideAsciiAreRefusedBeforeAnythingIsSent) {
  // Covers bytes above ASCII in the value and in the name, control characters, a NUL (hence the
  // explicit size of 3) and a line break, which would otherwise put a header line of its own on
  // the wire.
  const net::Header cases[] = {
      {"X-Name", "caf\xC3\xA9"},  // UTF-8
      {"X-Name", "caf\xE9"},      // Latin-1
      {"Caf\xC3\xA9", "1"},
      {"X-Name", "a\x01b"},
      {"X-Name", std::string("a\0b", 3)},
      {"X-Name", "a\r\nX-Injected: 1"},
  };
  for (const auto& header : cases) {
    ScriptedServer server({answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
    // A valid header stands ahead of the bad one: a single bad header is enough to refuse the
    // whole request with BadInput, with nothing sent for the valid one either.
    net::Request request{"GET", server.url(), {{"Accept", "*/*"}, header}, {}};
    EXPECT_THROW(net::fetch(request, quick()), BadInput) << header.name << ": " << header.value;
    EXPECT_EQ(server.requests(), std::vector<std::string>{});
  }
  // A tab and every visible ASCII character pass.
  ScriptedServer server({answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
  net::Request request{"GET", server.url(), {{"X-Name", "a\tb ~!\"#"}}, {}};
  EXPECT_EQ(net::fetch(request, quick()).status, 200);
}

TEST(HttpClient, HeadComesBeforeTheBodyAndHooksCanAbort) {
  const std::string reply = "HTTP/1.1 201 Created\r\nContent-Length: 6\r\n\r\n";
  {
    // The head and "abc" leave in one write, so the client has to part them itself. The 50 ms
    // before "def" keep the two body pieces from arriving as one chunk, which the list of events
    // relies on.
    ScriptedServer server({{{{0ms, reply + "abc"}, {50ms, "def"}}}});
    std::vector<std::string> events;
    auto options = quick();
    options.on_head = [&](const net::Response& head) {
      events.push_back("head " + std::to_string(head.status) + " " +
                       std::to_string(head.content_length.value_or(0)));
    };
    options.sink = [&](std::string_view chunk) { events.push_back(std::string(chunk)); };
    auto response = get(server.url(), options);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"head 201 6", "abc", "def"}));
  }
  for (int where : {1, 2}) {
    // The server holds the connection with 3 of 6 bytes sent, so the body cannot end by itself and
    // the exchange is over early only because a hook threw.
    ScriptedServer server({{{{0ms, reply + "abc"}}, true}});
    auto options = quick();
    // For where == 1 the head hook throws and the sink must not run, or it would report 2. For
    // where == 2 the head passes and the first chunk throws.
    options.on_head = [&](const net::Response&) {
      if (where == 1) throw Aborted{1};
    };
    options.sink = [&](std::string_view) { throw Aborted{2}; };
    try {
      get(server.url(), options);
      ADD_FAILURE() << "no exception";
    } catch (const Aborted& aborted) {
      EXPECT_EQ(aborted.where, where);
    }
  }
}

// With no body bytes there is no first chunk that could trigger the hook, so the client has to
// call it for the head itself.
TEST(HttpClient, OnHeadAlsoForAnEmptyBody) {
  ScriptedServer server({answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
  auto options = quick();
  int heads = 0;
  options.on_head = [&](const net::Response& head) { heads += head.status == 200; };
  get(server.url(), options);
  EXPECT_EQ(heads, 1);
}

// The initializers of script follow the order steps, hold, read_request, read_body: {{}, false,
// false} closes right after the accept, and {{}, true} reads the request and stays silent.
struct FailureCase {
  const char* name;
  Script script;
  Failure expected;
  std::string scheme = "http";
};

void PrintTo(const FailureCase& row, std::ostream* out) {
  *out << row.name;
}

class Failures : public testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ClassifiedInTheErrorModel) {
  const auto& c = GetParam();
  if (wine_misreads(c.name)) GTEST_SKIP() << "Wine's WinHTTP misreads this answer";
  ScriptedServer server({c.script});
  std::string url = c.scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/";
  std::string message;
  auto failure = failure_of([&] {
    // The inner handler only notes the text; the bare throw passes on the same exception object
    // with its type, which failure_of() needs for its choice.
    try {
      get(url, quick(500ms));
    } catch (const std::exception& error) {
      message = error.what();
      throw;
    }
  });
  EXPECT_EQ(failure, c.expected) << message;
  EXPECT_FALSE(message.empty());
}

// The classes split as follows: a connection that ends too soon, a failed TLS handshake or
// contradictory lengths give Network, a head or chunk that cannot be parsed gives General, and
// silence after the request gives Timeout. Lengths of 3 and 5 fail, while the repeated 5 in the
// Answers table is accepted. The contradiction counts on a 404 as well.
INSTANTIATE_TEST_SUITE_P(
    HttpClient, Failures,
    testing::Values(
        FailureCase{"closed_at_once", {{}, false, false}, Failure::Network},
        FailureCase{"closed_before_head", {}, Failure::Network},
        FailureCase{"closed_in_body", answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
                    Failure::Network},
        FailureCase{"tls_to_plain_server",
                    {{{0ms, "HTTP/1.1 200 OK\r\n\r\n"}}, false, false},
                    Failure::Network,
                    "https"},
        FailureCase{"garbage", answer("garbage garbage\r\n\r\n"), Failure::General},
        FailureCase{"bad_status_line", answer("HTTP/1.1 2x0 OK\r\n\r\n"), Failure::General},
        FailureCase{"bad_chunk",
                    answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
                    Failure::General},
        // Lengths that disagree leave the end of the body in doubt.
        FailureCase{
            "two_lengths",
            answer("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde"),
            Failure::Network},
        FailureCase{"length_list", answer("HTTP/1.1 200 OK\r\nContent-Length: 5, 3\r\n\r\nabcde"),
                    Failure::Network},
        FailureCase{
            "two_lengths_on_an_error",
            answer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nContent-Length: 2\r\n\r\nno"),
            Failure::Network},
        FailureCase{"no_answer", {{}, true}, Failure::Timeout},
        FailureCase{"silent_after_head",
                    {{{0ms, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"}}, true},
                    Failure::Timeout}),
    [](const auto& info) { return std::string(info.param.name); });

// The port comes from a server that is destroyed before the call, so the address is one that could
// be listened on but no longer is.
TEST(HttpClient, RefusedConnectionIsANetworkError) {
  int port;
  {
    ScriptedServer gone({});
    port = gone.port();
  }
  EXPECT_EQ(failure_of([&] { get("http://127.0.0.1:" + std::to_string(port) + "/"); }),
            Failure::Network);
}

// Connections that fill the accept queue of a listener made with backlog 0
// (and no script), so that the next connect waits.
// Connections that fill a listener's accept queue (a backlog of 0), so that
// the next one cannot connect. Started at once and never waited for: the
// io_context never runs.
class FullAcceptQueue {
 public:
  explicit FullAcceptQueue(int port) {
    fillers_.reserve(4);  // no socket moves while its connect is under way
    // Several connects are made because a backlog of 0 may still let a connection or so through.
    for (int i = 0; i < 4; ++i) {
      fillers_.emplace_back(io_).async_connect(
          {asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)},
          [](std::error_code) {});
    }
  }

 private:
  // Declared before the sockets that use it, so that they are destroyed first.
  asio::io_context io_;
  std::vector<tcp::socket> fillers_;
};

// Each limit fires after about its own length and is classified by the step
// that was waiting: connecting, sending, or waiting for the answer.
TEST(HttpClient, TimeOutsByStep) {
  const auto limit = 400ms;
  const auto others = 10000ms;  // the limits that must not be the one that fires
  // Checks class and duration together, since the right error at the wrong time would mean that
  // another limit fired. The lower bound gives 50 ms for timers that are slightly early.
  auto timed = [&](const std::function<void()>& call, Failure expected) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of(call), expected);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, limit - 50ms);
    // Room for a loaded machine, where the 64 MiB send first fills the
    // socket buffers, yet short of the other limits.
    EXPECT_LT(took, others);
  };
  {
    SCOPED_TRACE("waiting for the answer");
    ScriptedServer server({{{}, true}});
    timed([&] { get(server.url(), quick(limit)); }, Failure::Timeout);
  }
  {
    SCOPED_TRACE("sending a body the peer never reads");
    // The fourth value turns read_body off: the server takes the head and then holds. 64 MiB is
    // meant to exceed what the socket buffers on both sides can take, so the client gets stuck in
    // sending. A limit that passes there is Network, not Timeout.
    ScriptedServer server({{{}, true, true, false}});
    net::Request request{"POST", server.url(), {}, std::string(64 << 20, 'x')};
    timed([&] { net::fetch(request, quick(limit)); }, Failure::Network);
  }
  {
    SCOPED_TRACE("connecting to a full accept queue");
    // No scripts and a backlog of 0, so nothing is ever taken from the queue. The fillers have to
    // stay alive during the timed call to keep it full.
    ScriptedServer server({}, 0);
    FullAcceptQueue full(server.port());
    auto options = quick(others);
    // Only the connect limit is short here; if the client ignored it, the 10 s limit would fire
    // and break the upper bound.
    options.connect_timeout = limit;
    timed([&] { get(server.url(), options); }, Failure::Network);
  }
}

// Where an exchange is when its deadline passes or its caller cancels it.
// Trickling to Interim are peers that never let a single wait run long: a
// body a byte at a time, a head a line at a time, and interim answers
// without end. SlowSink: the body is all there, but the caller takes its
// time over each piece, so the client need never wait for the peer.
enum class Phase { Connecting, Sending, Waiting, Trickling, TricklingHead, Interim, SlowSink };

// The expected class follows a pattern: a deadline gives Network until the request has been sent
// in full and Timeout from then on, while a cancel gives Network in every phase.
struct AbandonCase {
  const char* name;
  Phase phase;
  bool cancel;  // false: the deadline ends it
  Failure expected;
  bool post = false;  // a POST with a small body, sent in full before the peer stalls
};

// A peer that answers with `first` and then keeps sending `each` every
// 50 ms for ten seconds: far beyond the deadlines of the tests below.
Script trickle(std::string first, const std::string& each) {
  // An empty first step writes nothing and is harmless. A test need not wait out the ten seconds,
  // because serve() returns at the first write that fails after the client has left.
  Script script{{{0ms, std::move(first)}}};
  for (int i = 0; i < 200; ++i) script.steps.push_back({50ms, each});
  return script;
}

void PrintTo(const AbandonCase& row, std::ostream* out) {
  *out << row.name;
}

class Abandoned : public testing::TestWithParam<AbandonCase> {};

// The per-step limits are far away and the trickling peer never pauses
// long: only the deadline or the cancel ends these, within about a poll.
TEST_P(Abandoned, WithinAPollOfTheDeadlineOrTheCancel) {
  const auto& c = GetParam();
  const auto at = 300ms;
  // The default, read everything and stay silent, serves the Waiting phase as it is; the other
  // phases adjust or replace it below.
  Script script{{}, true};
  if (c.phase == Phase::Sending) script.read_body = false;
  if (c.phase == Phase::Trickling) {
    // At most 200 of the 1000 announced bytes are ever sent, so the body cannot complete before
    // the deadline or the cancel.
    script = trickle("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "x");
  }
  // The blank line that would end the head never comes, though each wait for data is short. The
  // Interim script below sends complete heads instead, none of them a final one.
  if (c.phase == Phase::TricklingHead) script = trickle("HTTP/1.1 200 OK\r\n", "X-Slow: 1\r\n");
  if (c.phase == Phase::Interim) script = trickle("", "HTTP/1.1 102 Processing\r\n\r\n");
  if (c.phase == Phase::SlowSink) {
    // 4 << 20 is the 4194304 of the Content-Length. The sink sleeps 20 ms per piece, so the 300 ms
    // pass inside the body if it is handed over in more than about 15 pieces.
    script =
        answer("HTTP/1.1 200 OK\r\nContent-Length: 4194304\r\n\r\n" + std::string(4 << 20, 'x'));
  }
  bool connecting = c.phase == Phase::Connecting;
  ScriptedServer server(connecting ? std::vector<Script>{} : std::vector<Script>{script},
                        connecting ? 0 : 16);
  // Optional, so the queue is filled in the Connecting phase only. It is declared at this level
  // and not inside the if because the fillers must last until the exchange is over.
  std::optional<FullAcceptQueue> full;
  if (connecting) full.emplace(server.port());
  net::Request request{"GET", server.url(), {}, std::nullopt};
  if (c.phase == Phase::Sending) request = {"POST", server.url(), {}, std::string(64 << 20, 'x')};
  if (c.post) request = {"POST", server.url(), {}, std::string("{}")};

  // Ten seconds per step: if the deadline or the cancel were ignored, the exchange would run far
  // past the upper bound.
  auto options = quick(10000ms);
  if (c.phase == Phase::SlowSink)
    options.sink = [](std::string_view) { std::this_thread::sleep_for(20ms); };
  auto start = std::chrono::steady_clock::now();
  if (c.cancel) {
    // The callback turns true by the clock, so the cancel needs no second thread. It is polled by
    // the client, which is why the test allows some time beyond the 300 ms.
    options.cancelled = [&] { return std::chrono::steady_clock::now() - start >= at; };
  } else {
    options.deadline = start + at;
  }
  std::string message;
  auto failure = failure_of([&] {
    try {
      net::fetch(request, options);
    } catch (const std::exception& error) {
      message = error.what();
      throw;
    }
  });
  auto took = std::chrono::steady_clock::now() - start;
  // Stands ahead of the Wine branch so that the early return there is bounded as well.
  EXPECT_LT(took, at + 1s);  // room for a loaded machine
  if (c.phase == Phase::Interim && under_wine()) {
    // Wine's WinHTTP hands the first interim head over as the answer (and
    // reads no further), which is a malformed answer at once: sooner still.
    EXPECT_EQ(failure, Failure::General) << message;
    return;
  }
  EXPECT_EQ(failure, c.expected) << message;
  if (c.cancel) {
    // The text is what sets a cancel apart from other network errors, as both have the same type.
    EXPECT_EQ(message, "Request cancelled");
  }
  EXPECT_GE(took, at);
  // a poll, and room for a loaded machine: the per-step limits are 10 s away
  EXPECT_LT(took, at + 1s);
}

INSTANTIATE_TEST_SUITE_P(
    HttpClient, Abandoned,
    testing::Values(
        AbandonCase{"deadline_connecting", Phase::Connecting, false, Failure::Network},
        AbandonCase{"deadline_sending", Phase::Sending, false, Failure::Network},
        AbandonCase{"deadline_waiting", Phase::Waiting, false, Failure::Timeout},
        AbandonCase{"deadline_trickling", Phase::Trickling, false, Failure::Timeout},
        AbandonCase{"deadline_trickling_post", Phase::Trickling, false, Failure::Timeout, true},
        AbandonCase{"deadline_trickled_head", Phase::TricklingHead, false, Failure::Timeout},
        AbandonCase{"deadline_trickled_head_post", Phase::TricklingHead, false, Failure::Timeout,
                    true},
        AbandonCase{"deadline_interim", Phase::Interim, false, Failure::Timeout},
        AbandonCase{"deadline_interim_post", Phase::Interim, false, Failure::Timeout, true},
        AbandonCase{"cancel_connecting", Phase::Connecting, true, Failure::Network},
        AbandonCase{"cancel_sending", Phase::Sending, true, Failure::Network},
        AbandonCase{"cancel_waiting", Phase::Waiting, true, Failure::Network},
        AbandonCase{"deadline_slow_sink", Phase::SlowSink, false, Failure::Timeout},
        AbandonCase{"cancel_trickling", Phase::Trickling, true, Failure::Network},
        AbandonCase{"cancel_slow_sink", Phase::SlowSink, true, Failure::Network}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClient, CancelledOrPastItsDeadlineBeforeTheStartSendsNothing) {
  // One script only: the last exchange can get its answer only if neither refused call used up the
  // connection. Both refusals are Network, in line with a deadline that passes before the request
  // is sent.
  ScriptedServer server({answer(NEXT)});
  auto past = quick();
  past.deadline = std::chrono::steady_clock::now() - 1ms;
  EXPECT_EQ(failure_of([&] { get(server.url(), past); }), Failure::Network);
  auto cancelled = quick();
  cancelled.cancelled = [] { return true; };
  EXPECT_EQ(failure_of([&] { get(server.url(), cancelled); }), Failure::Network);
  EXPECT_TRUE(server.requests().empty());

  // neither gets in the way of an exchange that ends in time
  auto in_time = quick();
  in_time.deadline = std::chrono::steady_clock::now() + 5s;
  in_time.cancelled = [] { return false; };
  EXPECT_EQ(get(server.url(), in_time).body, "next");
}

TEST(HttpClient, PausesShorterThanTheWaitLimitDoNotAddUp) {
  // Three pauses of 200 ms make 600 ms, more than the 500 ms limit, though no single wait reaches
  // it. The lower bound of 550 ms confirms that the exchange really took longer than the limit.
  ScriptedServer server(
      {{{{200ms, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n"}, {200ms, "ab"}, {200ms, "cd"}}}});
  auto start = std::chrono::steady_clock::now();
  auto response = get(server.url(), quick(500ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 550ms);
  EXPECT_EQ(response.body, "abcd");
}

TEST(HttpClient, DirectIgnoresTheProxyFromTheEnvironment) {
  if (platform::IS_WINDOWS) GTEST_SKIP() << "Windows takes its proxy from its own settings";
  const std::string via_proxy = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nproxy";
  ScriptedServer proxy({answer(via_proxy)});
  // Two answers although one is expected to be used: if the second call bypassed the proxy, it
  // would get "direct" and fail on the comparison instead of on a timeout.
  ScriptedServer target({answer("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect"),
                         answer("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect")});
  ScopedEnv http_proxy("http_proxy", proxy.origin().c_str());
  ScopedEnv no_proxy("no_proxy", nullptr);
  ScopedEnv no_proxy_upper("NO_PROXY", nullptr);

  EXPECT_EQ(get(target.url("/x")).body, "direct");
  auto options = quick();
  options.use_system_proxy = true;
  EXPECT_EQ(get(target.url("/x"), options).body, "proxy");
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A request to a proxy names the full URL in its request line, not just the path. rfind with
  // position 0 is a test for a prefix. The single recorded request also shows that the first call
  // did not come this way.
  EXPECT_EQ(requests[0].rfind("GET " + target.url("/x") + " HTTP/1.1\r\n", 0), 0u);
}

}  // namespace

// Needs no server, as both functions work on the URLs alone. Scheme and host compare without
// regard to case, a missing port equals the scheme's default (443 or 80), and the path plays no
// part. Going from https to http is a downgrade even when the port stays 443; going from http to
// https is a change of origin but no downgrade.
TEST(HttpClient, OriginsOfRedirectHops) {
  struct Case {
    const char* from;
    const char* to;
    bool same, downgrade;
  };
  const Case cases[] = {
      {"https://a.example/x", "https://A.EXAMPLE:443/y?z", true, false},
      {"http://a.example/x", "HTTP://a.example:80/", true, false},
      {"https://a.example/x", "https://a.example:8443/x", false, false},
      {"https://a.example/x", "https://www.a.example/x", false, false},
      {"https://a.example/x", "http://a.example/x", false, true},
      {"HTTPS://a.example/x", "Http://a.example:443/x", false, true},
      {"http://a.example/x", "https://a.example/x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(net::same_origin(c.from, c.to), c.same) << c.from << " -> " << c.to;
    EXPECT_EQ(net::downgrades(c.from, c.to), c.downgrade) << c.from << " -> " << c.to;
  }
}
