#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/constants.hpp"
#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/reply.hpp"
#include "host/http_wire.hpp"
#include "lan/discovery.hpp"
#include "updater/updater.hpp"

class CloudSession;

namespace fs = std::filesystem;

class AcceptLoop;
class ConnectionThreads;

// Monotonic clock reading in seconds, with fraction.
double monotonic_seconds();

// Raised by the server's constructor when another socket holds the port.
struct PortInUse : NetworkError {
  using NetworkError::NetworkError;
};

// The loopback HTTP server and the state every request thread shares. Its
// destruction closes the listening socket, interrupts every connection and
// returns once no connection's thread uses the server any more.
class DesktopServer {
  // Bound first: a port that refuses costs no other work, and the loop's
  // sockets outlive every connection thread.
  std::unique_ptr<AcceptLoop> accept_loop_;

 public:
  DesktopServer(const std::string& host, std::uint16_t port, const fs::path& resources,
                const fs::path& data_dir, std::shared_ptr<CloudSession> cloud = nullptr,
                const std::vector<fs::path>& legacy_paths = {});
  ~DesktopServer();
  DesktopServer(const DesktopServer&) = delete;
  DesktopServer& operator=(const DesktopServer&) = delete;

  const fs::path resources;
  const fs::path data_dir;
  const std::string token;
  const std::string instance;
  const std::shared_ptr<CloudSession> cloud;
  const Json legacy;  // list of legacy device records
  // The health reply's body: the same bytes for the server's whole life.
  const std::string health_body;

  // The subsystems' state, one of each per process.
  discovery::Discovery discovery;
  desktop_updater::Updater updater;

  double last_activity;
  std::atomic<bool> cloud_enabled{false};
  int active_requests = 0;
  std::mutex request_lock;

  // The port actually bound; stays the same after the listener closes.
  std::uint16_t port() const;

  // Accepts connections on the calling thread until shutdown() is called,
  // looking for the request every 0.2 s. Each connection is served on a
  // thread of its own by one DesktopHandler.
  void serve_forever();
  // From any other thread; returns once the serve loop has ended.
  void shutdown();
  // The same from a request's own thread, which must not wait for it: the
  // shutdown runs on a thread of its own.
  void shutdown_soon();
  void server_close();

 private:
  std::unique_ptr<ConnectionThreads> threads_;
};

// One connection's request: the request's parts, its body and the one reply
// writer. The route adapters work through it; the subsystems never see it.
class DesktopHandler {
 public:
  DesktopHandler(DesktopServer& server, wire::Connection& connection);

  // Reads the head and runs the frame; answers malformed heads and other
  // methods itself.
  void run();

  DesktopServer& server() { return server_; }
  const std::string& method() const { return head_.method; }
  // The request target exactly as on the request line.
  const std::string& target() const { return head_.target; }
  // Path part of the target, undecoded.
  const std::string& path() const { return path_; }
  // Query part without "?", undecoded; empty when there is none.
  const std::string& query() const { return query_; }
  const net::Headers& headers() const { return head_.headers; }
  // First occurrence; a missing header reads as `fallback`.
  std::string header(std::string_view name, std::string_view fallback = "") const;

  // The request body, or nullopt for no body (missing or zero length).
  // Raises BadInput "Invalid request length", "Request body too large", or
  // when the client stops before the announced length has arrived.
  std::optional<std::string> read_body(std::size_t limit = MAX_BODY);

  // Writes one complete reply and closes the connection afterwards. JSON is
  // written on one line; bytes go unchanged.
  void send(int status, const Json& data);
  void send(int status, std::string_view bytes, std::string_view content_type);
  void send(const Reply& reply);

  bool valid_host() const;
  bool permitted() const;

 private:
  void handle_request();
  void dispatch();
  // The announced body length; raises BadInput "Invalid request length".
  long long content_length() const;
  void api_branch();
  void send_error(int status, std::string_view message);
  void send_console_file();
  void send_bootstrap();

  DesktopServer& server_;
  wire::Connection& connection_;
  wire::RequestReader reader_;
  wire::RequestHead head_;
  std::string path_;
  std::string query_;
  bool sent_ = false;
};
