#include "host/desktop_server.hpp"

#include <asio.hpp>
#include <condition_variable>
#include <deque>
#include <thread>

#include "cloud/cloud_session.hpp"
#include "common/errors.hpp"
#include "host/desktop_build.hpp"
#include "lan/legacy_import.hpp"
#include "platform/platform.hpp"

namespace {

using asio::ip::tcp;

constexpr auto SHUTDOWN_POLL = std::chrono::milliseconds(200);
// How long a closed reply waits for the client's leftover bytes, so that
// closing with unread input does not reset the connection under the reply.
constexpr auto LINGER_LIMIT = std::chrono::milliseconds(2000);
// Pause after a failed accept before the next one.
constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(100);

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

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// A connected socket served by its own thread. The socket is non-blocking
// and every wait goes through the platform's readiness wait, so each read
// and write has a time limit and costs no descriptor beyond the socket.
class AsioConnection : public wire::Connection {
 public:
  explicit AsioConnection(tcp::socket socket) : socket_(std::move(socket)) {
    std::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    std::error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) throw NetworkError(ec.message());
    platform::no_inherit(static_cast<platform::SocketHandle>(socket_.native_handle()));
  }
  ~AsioConnection() override { close(); }

  std::size_t read_some(char* buffer, std::size_t max, std::chrono::milliseconds limit) override {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      std::error_code ec;
      std::size_t count = socket_.read_some(asio::buffer(buffer, max), ec);
      if (ec == asio::error::eof) return 0;
      if (!ec) return count;
      if (ec != asio::error::would_block && ec != asio::error::try_again) {
        throw NetworkError(ec.message());
      }
      if (!wait(platform::SocketWait::Readable, deadline)) {
        throw TimeoutError("the client sent nothing in time");
      }
    }
  }

  // The client must take the reply at a minimal pace: a fixed time plus
  // one second per 64 KiB, like a request body.
  void write_all(std::string_view bytes) override {
    const auto deadline =
        Clock::now() + WRITE_TIME_BASE + std::chrono::seconds(bytes.size() / WRITE_MIN_RATE);
    while (!bytes.empty()) {
      std::error_code ec;
      std::size_t count = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
      if (!ec) {
        bytes.remove_prefix(count);
        continue;
      }
      if (ec != asio::error::would_block && ec != asio::error::try_again) {
        throw NetworkError(ec.message());
      }
      if (!wait(platform::SocketWait::Writable, deadline)) {
        throw TimeoutError("the client took nothing in time");
      }
    }
  }

  void close() override {
    if (!socket_.is_open()) return;
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    linger_for_leftovers();
    socket_.close(ignored);
  }

 private:
  static constexpr std::chrono::seconds WRITE_TIME_BASE{30};
  static constexpr std::size_t WRITE_MIN_RATE = 64 * 1024;

  bool wait(platform::SocketWait wanted, Clock::time_point deadline) {
    return platform::wait_socket(static_cast<platform::SocketHandle>(socket_.native_handle()),
                                 wanted, until(deadline));
  }

  void linger_for_leftovers() {
    auto deadline = Clock::now() + LINGER_LIMIT;
    char sink[16384];
    try {
      while (Clock::now() < deadline) {
        if (read_some(sink, sizeof sink, until(deadline)) == 0) return;
      }
    } catch (const std::exception&) {
      // Gone or silent: nothing more to wait for.
    }
  }

  tcp::socket socket_;
};

// Runs one connection on its thread; nothing that goes wrong there
// (memory, a broken socket) may leave the thread and end the process.
void serve_connection(DesktopServer& server, tcp::socket socket) {
  try {
    AsioConnection connection(std::move(socket));
    DesktopHandler handler(server, connection);
    handler.run();
  } catch (...) {
    // The connection closes with its socket; nothing is logged.
  }
}

}  // namespace

// Every connection has a thread of its own for its whole life. A thread
// whose connection has ended waits a little for the next one instead of
// ending: starting and ending a thread costs more than a whole request
// (its stack set up, and at its end the stack's pages dropped on every core
// the process runs on). Idle threads end after IDLE_THREAD_LIFE, so after a
// burst the process is back to its own threads.
class DesktopServer::ConnectionThreads {
 public:
  explicit ConnectionThreads(DesktopServer& server) : server_(server) {}
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Idle threads end at once; connections handed over but not yet taken
  // close while their event loop still exists.
  ~ConnectionThreads() {
    std::deque<tcp::socket> untaken;
    {
      std::lock_guard lock(pool_->mutex);
      pool_->closing = true;
      untaken.swap(pool_->waiting);
    }
    pool_->wake.notify_all();
  }

  // Hands the connection to an idle thread, or starts one; raises when no
  // thread can be started.
  void serve(tcp::socket socket) {
    {
      std::lock_guard lock(pool_->mutex);
      if (pool_->idle > pool_->waiting.size()) {
        pool_->waiting.push_back(std::move(socket));
        pool_->wake.notify_one();
        return;
      }
    }
    auto first = std::make_shared<tcp::socket>(std::move(socket));
    std::thread([pool = pool_, &server = server_, first] {
      work(pool, server, std::move(*first));
    }).detach();
  }

 private:
  static constexpr auto IDLE_THREAD_LIFE = std::chrono::seconds(2);

  // Shared with the threads, so an idle one may outlive the server.
  struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<tcp::socket> waiting;  // handed over, not yet taken
    std::size_t idle = 0;             // threads waiting for a connection
    bool closing = false;
  };

  static void work(const std::shared_ptr<Pool>& pool, DesktopServer& server, tcp::socket socket) {
    for (;;) {
      serve_connection(server, std::move(socket));
      std::unique_lock lock(pool->mutex);
      ++pool->idle;
      pool->wake.wait_for(lock, IDLE_THREAD_LIFE,
                          [&] { return pool->closing || !pool->waiting.empty(); });
      --pool->idle;
      if (pool->closing || pool->waiting.empty()) return;
      socket = std::move(pool->waiting.front());
      pool->waiting.pop_front();
    }
  }

  DesktopServer& server_;
  std::shared_ptr<Pool> pool_ = std::make_shared<Pool>();
};

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct DesktopServer::Listener {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Paces new accepts after a failed one (out of descriptors, for example).
  asio::steady_timer retry{io};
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
      health_body(json_line(Json{{"ok", true},
                                 {"app", APP_NAME},
                                 {"version", APP_VERSION},
                                 {"frontend_version", FRONTEND_VERSION},
                                 {"build", BUILD_ID},
                                 {"instance", instance},
                                 {"channel", RELEASE_CHANNEL}})),
      last_activity(monotonic_seconds()),
      listener_(std::make_unique<Listener>()),
      threads_(std::make_unique<ConnectionThreads>(*this)) {
  std::error_code ec;
  auto address = asio::ip::make_address_v4(host, ec);
  if (ec) throw NetworkError("invalid listening address " + host + ": " + ec.message());
  tcp::endpoint endpoint(address, port);
  auto& acceptor = listener_->acceptor;
  // No address reuse: a port held by another socket must fail to bind, and
  // no other socket may bind ours later and take its connections.
  acceptor.open(tcp::v4(), ec);
  if (!ec) platform::exclusive_port(static_cast<platform::SocketHandle>(acceptor.native_handle()));
  if (!ec) platform::no_inherit(static_cast<platform::SocketHandle>(acceptor.native_handle()));
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) bound_port_ = acceptor.local_endpoint(ec).port();
  if (!ec) return;
  throw NetworkError("cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message());
}

DesktopServer::~DesktopServer() = default;

std::uint16_t DesktopServer::port() const {
  return bound_port_;
}

void DesktopServer::start_accept() {
  listener_->acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    // A failure is that connection's only (out of descriptors or threads):
    // it closes unanswered, and accepting resumes after a short pause.
    if (ec) {
      retry_accept_later();
      return;
    }
    try {
      threads_->serve(std::move(socket));
    } catch (const std::exception&) {
      retry_accept_later();
      return;
    }
    start_accept();
  });
}

void DesktopServer::retry_accept_later() {
  listener_->retry.expires_after(ACCEPT_RETRY_PAUSE);
  listener_->retry.async_wait([this](std::error_code waited) {
    if (waited != asio::error::operation_aborted) start_accept();
  });
}

void DesktopServer::restart_accepting() {
  std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
  try {
    // Flush whatever is still queued, so exactly one accept waits afterwards.
    std::error_code ignored;
    listener_->acceptor.cancel(ignored);
    listener_->retry.cancel();
    listener_->io.restart();
    listener_->io.poll();
    start_accept();
  } catch (const std::exception&) {
    // Tried again on the next round.
  }
}

void DesktopServer::serve_forever() {
  {
    std::lock_guard lock(loop_mutex_);
    loop_running_ = true;
  }
  start_accept();
  while (!shutdown_requested_) {
    bool accepting = true;
    try {
      listener_->io.restart();
      listener_->io.run_for(SHUTDOWN_POLL);
      accepting = !listener_->io.stopped();  // stopped: no accept left waiting
    } catch (const std::exception&) {
      accepting = false;
    }
    if (!accepting && !shutdown_requested_) restart_accepting();
  }
  std::error_code ignored;
  listener_->acceptor.cancel(ignored);
  listener_->retry.cancel();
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

void DesktopServer::shutdown_soon() {
  std::thread([this] { shutdown(); }).detach();
}

void DesktopServer::server_close() {
  std::error_code ignored;
  listener_->acceptor.close(ignored);
}
