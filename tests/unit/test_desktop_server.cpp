#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/desktop_server.hpp"

namespace {

namespace fs = std::filesystem;

struct ServerDirs {
  fs::path root =
      fs::temp_directory_path() / ("tavix-server-" + std::to_string(std::random_device{}()));
  ServerDirs() {
    fs::create_directories(root / "resources");
    std::ofstream(root / "resources" / "index.html") << "<!DOCTYPE html>";
  }
  ~ServerDirs() { fs::remove_all(root); }
};

// Requests still running while the acceptor closes compare their Host header
// against the port: it must stay the bound one, never read back as 0.
TEST(DesktopServer, PortStaysTheBoundOneAfterTheListenerCloses) {
  ServerDirs dirs;
  DesktopServer server("127.0.0.1", 0, dirs.root / "resources", dirs.root / "data");
  std::uint16_t port = server.port();
  EXPECT_NE(port, 0);
  server.server_close();
  EXPECT_EQ(server.port(), port);
}

std::string health_status_line(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  std::string request =
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string reply;
  std::error_code ec;
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  return reply.substr(0, reply.find("\r\n"));
}

// Connections that never speak hold threads of their own; the next client
// is served all the same, and threads that wait for a next connection may
// outlive the server.
TEST(DesktopServer, EachConnectionHasItsOwnThreadAndIdleOnesOutliveTheServer) {
  ServerDirs dirs;
  auto server =
      std::make_unique<DesktopServer>("127.0.0.1", 0, dirs.root / "resources", dirs.root / "data");
  std::thread loop([&] { server->serve_forever(); });
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> silent;
  for (int i = 0; i < 4; ++i) {
    silent.emplace_back(io).connect({asio::ip::make_address_v4("127.0.0.1"), server->port()});
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(health_status_line(server->port()), "HTTP/1.1 200 OK");
  silent.clear();
  server->shutdown();
  loop.join();
  server->server_close();
  server.reset();
  // Past the idle threads' wait: they end without touching the server.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
}

// While the host listens, no other socket takes its port, not even one that
// asks for address reuse, on the host's address or on all of them (Windows
// would let that one in unless the port is held exclusively).
TEST(DesktopServer, NoOtherSocketCanBindItsPort) {
  ServerDirs dirs;
  DesktopServer server("127.0.0.1", 0, dirs.root / "resources", dirs.root / "data");
  asio::io_context io;
  for (auto address : {asio::ip::address_v4::loopback(), asio::ip::address_v4::any()}) {
    SCOPED_TRACE(address.to_string());
    asio::ip::tcp::acceptor other(io);
    other.open(asio::ip::tcp::v4());
    other.set_option(asio::socket_base::reuse_address(true));
    std::error_code ec;
    other.bind({address, server.port()}, ec);
    EXPECT_TRUE(ec) << "bound the host's port " << server.port();
  }
}

}  // namespace
