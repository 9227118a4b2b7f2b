#include <gtest/gtest.h>

#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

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
