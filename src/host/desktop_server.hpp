#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/constants.hpp"
#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/reply.hpp"
#include "host/activity_clock.hpp"
#include "host/http_wire.hpp"
#include "host/route_request.hpp"
#include "host/services.hpp"
#include "platform/resource_folder.hpp"

namespace fs = std::filesystem;

class Listener;
class ConnectionLoop;
class WorkerPool;
struct LoopsShared;

// Raised by the server's constructor when another socket holds the port.
struct PortInUse : NetworkError {
  using NetworkError::NetworkError;
};

// The loopback HTTP server, composed of the services its routes use and the
// activity clock. Event loops own the connections until their heads are
// complete and answer what needs nothing but local files; the other
// requests go to a pool of workers. Its destruction closes the listening
// socket, closes or interrupts every connection and returns once no thread
// uses the server any more.
class DesktopServer {
 public:
  // The services are taken only once everything else stands: a start that
  // fails on this port (PortInUse and the like) leaves them with the caller
  // for the next try.
  DesktopServer(const std::string& host, std::uint16_t port, const fs::path& resources,
                Services&& services);
  ~DesktopServer();
  DesktopServer(const DesktopServer&) = delete;
  DesktopServer& operator=(const DesktopServer&) = delete;

  // The port actually bound; stays the same after the listener closes.
  std::uint16_t port() const;
  // The per-run session token the console's API calls carry, and the
  // per-run instance name of the health reply and the runtime record.
  const std::string& token() const { return token_; }
  const std::string& instance() const { return instance_; }

  Services& services() { return services_; }
  ActivityClock& activity() { return activity_; }
  const ActivityClock& activity() const { return activity_; }

  // Serves on the calling thread, and on one more event loop per further
  // core, until shutdown() is called, looking for the request at least
  // every 0.2 s.
  void serve_forever();
  // From any other thread; returns once the serve loop has ended.
  void shutdown();
  // The same from a request's own thread, which must not wait for it: the
  // shutdown runs on a thread of its own.
  void shutdown_soon();
  void server_close();

  // The console's folder (resolved), opened once.
  const fs::path& resources() const { return resources_; }
  const platform::ResourceFolder& resource_folder() const { return *resource_folder_; }
  // The health reply's body: the same bytes for the server's whole life.
  const std::string& health_body() const { return health_body_; }
  WorkerPool& workers() { return *workers_; }

 private:
  static constexpr std::size_t MAX_LOOPS = 8;
  static constexpr auto LOOP_RETRY_PAUSE = std::chrono::milliseconds(100);
  void run_loop(ConnectionLoop& loop, bool trims_memory);
  static std::size_t head_cap();

  // Bound first: a port that refuses costs no other work, and the listening
  // socket outlives every connection.
  std::unique_ptr<Listener> listener_;
  const fs::path resources_;
  const std::string token_;
  const std::string instance_;
  const std::string health_body_;
  ActivityClock activity_;
  std::unique_ptr<platform::ResourceFolder> resource_folder_;
  std::unique_ptr<WorkerPool> workers_;
  std::unique_ptr<LoopsShared> loops_shared_;
  std::vector<std::unique_ptr<ConnectionLoop>> loops_;
  std::atomic<bool> stop_requested_{false};
  std::mutex serve_mutex_;
  std::condition_variable serve_ended_;
  bool serving_ = false;  // guarded by serve_mutex_
  // Last, see the constructor.
  Services services_;
};

// A request that has passed the Host check counts as in flight until its
// reply is out: this holds the count for it, also while it waits for a
// worker or while an event loop writes its reply.
class InFlight {
 public:
  explicit InFlight(DesktopServer& server);
  ~InFlight();
  InFlight(InFlight&& other) noexcept : clock_(std::exchange(other.clock_, nullptr)) {}
  InFlight& operator=(InFlight&& other) noexcept {
    std::swap(clock_, other.clock_);
    return *this;
  }
  InFlight(const InFlight&) = delete;

 private:
  ActivityClock* clock_;
};

// Whether a request with a complete head goes to a worker: everything the
// API table answers, which may read a body or wait on a device or the cloud.
// The rest (refusals, health, the bootstrap script, console files) an event
// loop answers itself.
bool needs_worker(const DesktopServer& server, const wire::RequestHead& head);

// One connection's request, from its complete head to its reply: the frame
// around the routes. It alone reads HTTP and writes replies; the routes get
// a RouteRequest and give back a Reply.
class DesktopHandler {
 public:
  // `head` has been read whole; `reader` holds what followed it. A request
  // counted already brings its count along.
  DesktopHandler(DesktopServer& server, wire::Connection& connection, wire::RequestReader& reader,
                 wire::RequestHead head, std::optional<InFlight> counted = std::nullopt);

  // The frame: the interim reply a client asked for, the Host check, the
  // dispatch and the mapping of its failures to one reply.
  void run();
  // The in-flight count, for a caller that writes the reply later.
  std::optional<InFlight> release_in_flight() { return std::move(in_flight_); }
  // Whether bytes of the request may remain unread: a body that no route
  // read, or bytes after it. The connection then lingers after the reply.
  bool left_unread() const;

 private:
  void handle_request();
  void dispatch();
  void api_branch();
  bool valid_host() const;
  bool permitted() const;
  void send_console_page();
  void send_console_file();
  void send_bootstrap();

  // First occurrence; a missing header reads as `fallback`.
  std::string header(std::string_view name, std::string_view fallback = "") const;
  // The request as the routes see it, its body read through read_body.
  RouteRequest route_request();
  // The announced body length; raises BadInput messages::BAD_REQUEST_LENGTH.
  long long content_length() const;
  // The request body, or nullopt for no body (missing or zero length).
  // Raises BadInput messages::BAD_REQUEST_LENGTH, `too_large` for a length over
  // `limit`, or when the client stops before the announced length has
  // arrived.
  std::optional<std::string> read_body(std::size_t limit, std::string_view too_large);

  // Writes one complete reply and closes the connection afterwards. JSON is
  // written on one line; bytes go unchanged.
  void send(int status, const Json& data);
  void send(int status, std::string_view bytes, std::string_view content_type);
  void send(const Reply& reply);
  // A route's reply, and then what it asks the host to do.
  void send_route_reply(const Reply& reply);
  // A file's bytes as the body, sent by the system from the open file.
  void send_file(int status, std::unique_ptr<platform::FileForSending> file,
                 std::string_view content_type);
  // The status line and headers of a reply with a body of `length` bytes.
  std::string reply_head(int status, std::string_view content_type, std::uint64_t length) const;

  DesktopServer& server_;
  wire::Connection& connection_;
  wire::RequestReader& reader_;
  wire::RequestHead head_;
  std::string path_;
  std::string query_;
  std::optional<InFlight> in_flight_;
  bool sent_ = false;
  bool body_read_ = false;
};
