#include "host/desktop_server.hpp"

#include "cloud/cloud_session.hpp"
#include "common/errors.hpp"
#include "host/accept_loop.hpp"
#include "host/connection_threads.hpp"
#include "host/desktop_build.hpp"
#include "lan/legacy_import.hpp"
#include "platform/platform.hpp"

namespace {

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

}  // namespace

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

DesktopServer::DesktopServer(const std::string& host, std::uint16_t port,
                             const fs::path& resources_dir, const fs::path& data_directory,
                             std::shared_ptr<CloudSession> cloud_session,
                             const std::vector<fs::path>& legacy_paths)
    : accept_loop_(std::make_unique<AcceptLoop>(host, port)),
      resources(platform::resolve(resources_dir)),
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
      threads_(std::make_unique<ConnectionThreads>(*this)) {}

DesktopServer::~DesktopServer() {
  // No connection comes in any more; then every connection ends and its
  // thread leaves before any of the state it reads goes.
  accept_loop_->close();
  threads_.reset();
}

std::uint16_t DesktopServer::port() const {
  return accept_loop_->port();
}

void DesktopServer::serve_forever() {
  accept_loop_->run([this](asio::ip::tcp::socket socket) { threads_->serve(std::move(socket)); });
}

void DesktopServer::shutdown() {
  accept_loop_->stop();
}

void DesktopServer::shutdown_soon() {
  threads_->run_detached([this] { shutdown(); });
}

void DesktopServer::server_close() {
  accept_loop_->close();
}
