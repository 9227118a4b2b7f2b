// Telling whose socket listens on a loopback port: what lets the reuse
// check refuse a program that answers at an ended host's port.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "platform/socket_owner.hpp"
#include "wine.hpp"

namespace {

using asio::ip::tcp;

// Far above any process ID that Linux or Windows hands out.
constexpr long DEAD_PID = 2147483644;

struct OwnerCase {
  const char* name;
  const char* listen_on;  // nullptr: nothing listens on the port
  bool connected;         // a connection to the port is open as well
  long pid;               // 0: this process
  bool owned;
};

void PrintTo(const OwnerCase& row, std::ostream* out) {
  *out << row.name;
}

class SocketOwner : public testing::TestWithParam<OwnerCase> {};

TEST_P(SocketOwner, OnlyTheListenersOwnProcess) {
  const auto& c = GetParam();
  if (under_wine() && c.listen_on && !c.owned && c.pid > 0) {
    GTEST_SKIP() << "Wine's table of listeners names no owners: any listener counts there";
  }
  asio::io_context io;
  tcp::acceptor listener(io);
  std::uint16_t port;
  if (c.listen_on) {
    listener.open(tcp::v4());
    listener.bind({asio::ip::make_address_v4(c.listen_on), 0});
    listener.listen();
    port = listener.local_endpoint().port();
  } else {
    // A port that was bound a moment ago and now has no listener.
    tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    port = probe.local_endpoint().port();
  }
  // Connections on the port (both their ends) are no listeners.
  std::optional<tcp::socket> client, accepted;
  if (c.connected) {
    client.emplace(io);
    client->connect({asio::ip::address_v4::loopback(), port});
    accepted.emplace(listener.accept());
  }
  const long pid = c.pid == 0 ? platform::process_id() : c.pid;
  EXPECT_EQ(platform::loopback_listener_owned_by(port, pid), c.owned);
}

INSTANTIATE_TEST_SUITE_P(Platform, SocketOwner,
                         testing::Values(OwnerCase{"on_loopback", "127.0.0.1", false, 0, true},
                                         OwnerCase{"on_every_address", "0.0.0.0", false, 0, true},
                                         OwnerCase{"with_a_connection", "127.0.0.1", true, 0, true},
                                         OwnerCase{"another_process", "127.0.0.1", false, DEAD_PID,
                                                   false},
                                         OwnerCase{"no_process", "127.0.0.1", false, -1, false},
                                         OwnerCase{"nothing_listening", nullptr, false, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
