#include "host/listener.hpp"

#include "common/errors.hpp"
#include "host/desktop_server.hpp"

using asio::ip::tcp;

Listener::Listener(const std::string& host, std::uint16_t port) {
  std::error_code ec;
  auto address = asio::ip::make_address_v4(host, ec);
  if (ec) throw NetworkError("invalid listening address " + host + ": " + ec.message());
  acceptor_.open(tcp::v4(), ec);
  if (!ec) handle_ = static_cast<platform::SocketHandle>(acceptor_.native_handle());
  // No other socket may take or share the port, yet a restart must get it
  // back over this program's own closing connections.
  if (!ec) platform::prepare_listening_socket(handle_);
  if (!ec) platform::no_inherit(handle_);
  if (!ec) acceptor_.bind(tcp::endpoint(address, port), ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  // Non-blocking: the loops take connections only when there are some.
  if (!ec) acceptor_.non_blocking(true, ec);
  if (!ec) port_ = acceptor_.local_endpoint(ec).port();
  if (!ec) return;
  std::string message =
      "cannot listen on " + host + ":" + std::to_string(port) + ": " + platform::error_text(ec);
  if (ec == asio::error::address_in_use) throw PortInUse(message);
  throw NetworkError(message);
}

void Listener::close() {
  std::error_code ignored;
  acceptor_.close(ignored);
}
