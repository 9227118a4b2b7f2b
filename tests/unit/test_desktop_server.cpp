#include <gtest/gtest.h>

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

}  // namespace
