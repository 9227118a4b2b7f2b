#include "host/desktop_server.hpp"

#include <asio.hpp>
#include <condition_variable>
#include <thread>

#include "cloud/cloud_session.hpp"
#include "common/errors.hpp"
#include "lan/legacy_import.hpp"
#include "platform/platform.hpp"

namespace {

using asio::ip::tcp;

constexpr auto SHUTDOWN_POLL = std::chrono::milliseconds(200);
// How long a closed reply waits for the client's leftover bytes, so that
// closing with unread input does not reset the connection under the reply.
constexpr auto LINGER_LIMIT = std::chrono::milliseconds(2000);

std::string base64url(std::string_view bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) {
      out += ALPHABET[(value >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) out += ALPHABET[(value << (6 - bits)) & 63];
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += DIGITS[c >> 4];
    out += DIGITS[c & 15];
  }
  return out;
}

fs::path prepared_data_dir(const fs::path& data_dir) {
  fs::path resolved = platform::resolve(data_dir);
  std::error_code ec;
  fs::create_directories(resolved, ec);
  if (ec)
    throw NetworkError("cannot create " + platform::utf8_text(resolved) + ": " + ec.message());
  return resolved;
}

// A connected socket served by its own thread, with deadlines on reads.
class AsioConnection : public wire::Connection {
 public:
  AsioConnection(std::shared_ptr<asio::io_context> io, tcp::socket socket)
      : io_(std::move(io)), socket_(std::move(socket)) {
    std::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
  }
  ~AsioConnection() override { close(); }

  std::size_t read_some(char* buffer, std::size_t max, std::chrono::milliseconds limit) override {
    std::error_code result;
    std::size_t count = 0;
    bool done = false;
    socket_.async_read_some(asio::buffer(buffer, max), [&](std::error_code ec, std::size_t n) {
      result = ec;
      count = n;
      done = true;
    });
    io_->restart();
    io_->run_for(limit);
    if (!done) {
      std::error_code ignored;
      socket_.cancel(ignored);
      io_->restart();
      io_->run();
      if (!done || result == asio::error::operation_aborted) {
        throw TimeoutError("the client sent nothing in time");
      }
    }
    if (result == asio::error::eof) return 0;
    if (result) throw NetworkError(result.message());
    return count;
  }

  void write_all(std::string_view bytes) override {
    std::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) throw NetworkError(ec.message());
  }

  void close() override {
    if (!socket_.is_open()) return;
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    linger_for_leftovers();
    socket_.close(ignored);
  }

 private:
  void linger_for_leftovers() {
    auto deadline = std::chrono::steady_clock::now() + LINGER_LIMIT;
    char sink[16384];
    try {
      while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (read_some(sink, sizeof sink, left) == 0) return;
      }
    } catch (const std::exception&) {
      // Gone or silent: nothing more to wait for.
    }
  }

  std::shared_ptr<asio::io_context> io_;
  tcp::socket socket_;
};

}  // namespace

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct DesktopServer::Listener {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::condition_variable loop_ended;
};

DesktopServer::DesktopServer(const std::string& host, std::uint16_t port,
                             const fs::path& resources_dir, const fs::path& data_directory,
                             std::shared_ptr<CloudSession> cloud_session,
                             const std::vector<fs::path>& legacy_paths)
    : resources(platform::resolve(resources_dir)),
      data_dir(prepared_data_dir(data_directory)),
      token(base64url(platform::random_bytes(32))),
      instance(hex(platform::random_bytes(12))),
      cloud(cloud_session ? std::move(cloud_session) : std::make_shared<CloudSession>(data_dir)),
      legacy(legacy_devices(legacy_paths)),
      last_activity(monotonic_seconds()),
      listener_(std::make_unique<Listener>()) {
  std::error_code ec;
  auto address = asio::ip::make_address_v4(host, ec);
  if (ec) throw NetworkError("invalid listening address " + host + ": " + ec.message());
  tcp::endpoint endpoint(address, port);
  auto& acceptor = listener_->acceptor;
  // No address reuse: a port held by another socket must fail to bind.
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) return;
  throw NetworkError("cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message());
}

DesktopServer::~DesktopServer() = default;

std::uint16_t DesktopServer::port() const {
  std::error_code ec;
  return listener_->acceptor.local_endpoint(ec).port();
}

namespace {

void start_accept(DesktopServer& server, tcp::acceptor& acceptor) {
  auto connection_io = std::make_shared<asio::io_context>();
  acceptor.async_accept(
      *connection_io, [&server, &acceptor, connection_io](std::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
          try {
            std::thread([&server, connection_io, s = std::move(socket)]() mutable {
              AsioConnection connection(connection_io, std::move(s));
              DesktopHandler handler(server, connection);
              handler.run();
            }).detach();
          } catch (const std::system_error&) {
            // No thread to be had: the connection closes unanswered.
          }
        }
        start_accept(server, acceptor);
      });
}

}  // namespace

void DesktopServer::serve_forever() {
  {
    std::lock_guard lock(loop_mutex_);
    loop_running_ = true;
  }
  start_accept(*this, listener_->acceptor);
  while (!shutdown_requested_) {
    listener_->io.restart();
    listener_->io.run_for(SHUTDOWN_POLL);
  }
  std::error_code ignored;
  listener_->acceptor.cancel(ignored);
  {
    std::lock_guard lock(loop_mutex_);
    loop_running_ = false;
  }
  listener_->loop_ended.notify_all();
}

void DesktopServer::shutdown() {
  shutdown_requested_ = true;
  std::unique_lock lock(loop_mutex_);
  listener_->loop_ended.wait(lock, [this] { return !loop_running_; });
}

void DesktopServer::server_close() {
  std::error_code ignored;
  listener_->acceptor.close(ignored);
}
