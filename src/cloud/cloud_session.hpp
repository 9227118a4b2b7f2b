#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "build_settings.hpp"
#include "cloud/cookie_jar.hpp"
#include "net/http_client.hpp"

// The console's login at the cloud service, kept in a cookie jar that is
// loaded from and saved to cloud-cookies.txt in the data directory. The
// first session over a data directory takes over the login of an older
// installation's account-session.json, once.
class CloudSession {
 public:
  // How an exchange goes out: the real client, or a test's stand-in.
  using Fetch = std::function<net::Response(const net::Request&, const net::Options&)>;

  explicit CloudSession(const std::filesystem::path& data_dir,
                        std::string base = build_settings::CLOUD_BASE, Fetch fetch = net::fetch);

  // The cloud base URL without trailing "/".
  const std::string base;
  // The login's cookies; the cookie store of every relayed exchange.
  cloud::CookieJar jar;
  // One save of the cookie file at a time.
  std::mutex save_lock;

  // True when the jar holds a named cookie that has not expired.
  bool has_session() const;

  // Writes every cookie that has not expired to the cookie file, owner-only
  // from the start and moved over the old file in one step. The caller
  // holds save_lock. Raises NetworkError.
  void save();

  struct Answer {
    int status = 0;
    std::string body;
    std::string content_type;
  };
  // One relayed exchange (target as received, path and query). Raises
  // BadInput for a refused target or an oversized answer; failures to reach
  // the service come from the HTTP client unchanged.
  Answer request(const std::string& target, const std::string& method,
                 const std::optional<std::string>& body, const net::Headers& headers);

  const std::filesystem::path& cookie_file() const { return cookie_file_; }

 private:
  void load();
  void migrate_legacy_account();

  Fetch fetch_;
  std::filesystem::path data_dir_;
  std::filesystem::path cookie_file_;
};
