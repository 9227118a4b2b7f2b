/*
 * Sends and receives IPv4 datagrams through one UDP socket, set up in full by the constructor.
 * Receiving blocks: it starts an asynchronous read and then runs the io_context itself for the
 * permitted time. Each read fills the same member buffer, so the bytes are copied into the result.
 */
#include "lan/discovery_transport.hpp"

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "common/errors.hpp"
#include "lan/discovery.hpp"

namespace discovery {
namespace {

using asio::ip::udp;

class UdpTransport final : public Transport {
 public:
  UdpTransport() : socket_(io_) {
    asio::error_code error;
    socket_.open(udp::v4(), error);
    // Each step runs only if the one before succeeded, so the message below names the first
    // failure.
    if (!error) socket_.set_option(asio::socket_base::broadcast(true), error);
    if (!error) socket_.bind(udp::endpoint(asio::ip::address_v4::any(), 0), error);
    if (error) throw NetworkError("Cannot open the discovery socket: " + error.message());
  }

  void send(const std::string& address, std::uint16_t port, std::string_view bytes) override {
    asio::error_code error;
    auto ip = asio::ip::make_address_v4(address, error);
    if (error) return;
    socket_.send_to(asio::buffer(bytes.data(), bytes.size()), udp::endpoint(ip, port), 0, error);
  }

  std::optional<Datagram> receive(std::chrono::milliseconds wait) override {
    std::optional<Datagram> received;
    udp::endpoint sender;
    socket_.async_receive_from(
        asio::buffer(buffer_), sender, [&](const asio::error_code& error, std::size_t length) {
          // A datagram that fills the spare byte was longer than allowed.
          if (error || length > MAX_DATAGRAM) return;
          received = Datagram{sender.address().to_string(), std::string(buffer_.data(), length)};
        });
    // The context stays stopped after an earlier receive, and a stopped context runs no handlers
    // until it is restarted.
    io_.restart();
    io_.run_for(wait);
    if (!io_.stopped()) {
      // Still waiting: cancel, and let the handler run so nothing refers to
      // this frame afterwards.
      asio::error_code ignored;
      socket_.cancel(ignored);
      io_.restart();
      io_.run();
    }
    return received;
  }

 private:
  // Declared before the socket, which is built on it and must be destroyed first.
  asio::io_context io_;
  udp::socket socket_;
  std::array<char, MAX_DATAGRAM + 1> buffer_{};
};

}  // namespace

std::unique_ptr<Transport> open_udp_transport() {
  return std::make_unique<UdpTransport>();
}

}  // namespace discovery
