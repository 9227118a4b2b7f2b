#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_services.hpp"
#include "host/desktop_server.hpp"

namespace {

namespace fs = std::filesystem;

struct ServerDirs {
  fs::path root =
      fs::temp_directory_path() / ("tavix-server-" + std::to_string(std::random_device{}()));
  FakeWorld world;
  ServerDirs() {
    fs::create_directories(root / "resources");
    std::ofstream(root / "resources" / "index.html") << "<!DOCTYPE html>";
  }
  ~ServerDirs() { fs::remove_all(root); }
  std::unique_ptr<DesktopServer> server() {
    return std::make_unique<DesktopServer>("127.0.0.1", 0, root / "resources", world.make());
  }
};

// Requests still running while the acceptor closes compare their Host header
// against the port: it must stay the bound one, never read back as 0.
TEST(DesktopServer, PortStaysTheBoundOneAfterTheListenerCloses) {
  ServerDirs dirs;
  auto server = dirs.server();
  std::uint16_t port = server->port();
  EXPECT_NE(port, 0);
  server->server_close();
  EXPECT_EQ(server->port(), port);
}

std::string status_line(std::uint16_t port, const std::string& path,
                        const std::string& token = "") {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nX-Tavix-Local-Token: " + token + "\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string reply;
  std::error_code ec;
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  return reply.substr(0, reply.find("\r\n"));
}

// Connections that never speak hold up no one: the next clients are served
// all the same, by the loop (health) and by a worker (the API). A worker
// that waits for a next request may still be ending after the server has
// gone, touching nothing of it.
TEST(DesktopServer, SilentConnectionsHoldUpNoOneAndIdleWorkersOutliveTheServer) {
  ServerDirs dirs;
  auto server = dirs.server();
  std::thread loop([&] { server->serve_forever(); });
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> silent;
  for (int i = 0; i < 4; ++i) {
    silent.emplace_back(io).connect({asio::ip::make_address_v4("127.0.0.1"), server->port()});
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(status_line(server->port(), "/api/health"), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(server->port(), "/api/app/info", server->token()), "HTTP/1.1 200 OK");
  silent.clear();
  server->shutdown();
  loop.join();
  server->server_close();
  server.reset();
  // Past the idle worker's wait: it ends without touching the server.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
}

bool wait_until(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A server goes while each client holds its connection's thread at another
// wait; the clients act only afterwards. Nothing of the server may be
// touched then (the sanitizer build reports it), and the destruction waits
// for no client's own pace.
TEST(DesktopServer, DestructionEndsEveryConnectionFirst) {
  ServerDirs dirs;
  // Larger than any socket buffers, so its writer waits for the reader.
  std::ofstream(dirs.root / "resources" / "large.bin", std::ios::binary)
      << std::string(32 << 20, 'x');
  auto server = dirs.server();
  std::thread loop([&] { server->serve_forever(); });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
  const std::string body = R"({"enabled": true})";
  const std::string post = "POST /api/app/network-mode HTTP/1.1\r\n" + host +
                           "X-Tavix-Local-Token: " + server->token() +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  struct Client {
    const char* name;
    std::string before;  // sent while the server runs
    std::string after;   // sent once it is gone
    bool small_window;   // takes the reply only after that
  };
  const std::vector<Client> clients = {
      {"silent", "", "GET /api/health HTTP/1.1\r\n" + host + "\r\n", false},
      {"half a head", "GET /api/health HTTP/1.1\r\n", host + "\r\n", false},
      {"trickled body", post + body.substr(0, 5), body.substr(5), false},
      {"reply not read", "GET /control/large.bin HTTP/1.1\r\n" + host + "\r\n", "", true},
  };
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> sockets;
  for (const Client& client : clients) {
    auto& socket = sockets.emplace_back(io);
    socket.open(asio::ip::tcp::v4());
    if (client.small_window) socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), server->port()});
    asio::write(socket, asio::buffer(client.before));
  }
  // The body's reader and the reply's writer count as requests in flight.
  ASSERT_TRUE(wait_until([&] { return server->activity().requests_in_flight() == 2; }));
  server->shutdown();
  loop.join();
  auto started = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(clients[i].name);
    std::error_code ec;
    asio::write(sockets[i], asio::buffer(clients[i].after), ec);
    std::string reply;
    asio::read(sockets[i], asio::dynamic_buffer(reply), ec);
    EXPECT_TRUE(ec) << "the connection outlived its server";
  }
}

// While the host listens, no other socket takes its port, not even one that
// asks for address reuse, on the host's address or on all of them (Windows
// would let that one in unless the port is held exclusively).
TEST(DesktopServer, NoOtherSocketCanBindItsPort) {
  ServerDirs dirs;
  auto server = dirs.server();
  asio::io_context io;
  for (auto address : {asio::ip::address_v4::loopback(), asio::ip::address_v4::any()}) {
    SCOPED_TRACE(address.to_string());
    asio::ip::tcp::acceptor other(io);
    other.open(asio::ip::tcp::v4());
    other.set_option(asio::socket_base::reuse_address(true));
    std::error_code ec;
    other.bind({address, server->port()}, ec);
    EXPECT_TRUE(ec) << "bound the host's port " << server->port();
  }
}

}  // namespace
