#include "cloud/cloud_session.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "cloud/lwp_cookie_file.hpp"
#include "common/ascii.hpp"
#include "common/constants.hpp"
#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/messages.hpp"
#include "common/url.hpp"
#include "common/utf8.hpp"
#include "platform/files.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* COOKIE_FILE = "cloud-cookies.txt";
constexpr const char* ACCOUNT_FILE = "account-session.json";
constexpr const char* MIGRATION_MARKER = "legacy-account-migrated-v1";
constexpr const char* SESSION_COOKIE = "__Host-tavix_control";
// 9999-12-31 23:59:59 UTC, the last second the cookie file's date form
// holds; a later expiry would not survive the file.
constexpr double LAST_FILE_SECOND = 253402300799;
// Connecting and each wait of a relayed call; a POST may be slow to answer.
constexpr std::chrono::seconds POST_WAIT_LIMIT{120};
constexpr std::chrono::seconds OTHER_WAIT_LIMIT{20};

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

double unix_now_fractional() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The account file's members the takeover reads, each already checked for
// its kind; a wrong kind raises and abandons the takeover.
struct LegacyLogin {
  std::string cookie;
  bool csrf = false;
  double expires_at = 0;
};

bool json_truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

// A decimal number written as text, such as "1767225600.5".
double decimal_text(const std::string& text) {
  std::string_view number = trim_ascii(text);
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i;
    return i - start;
  };
  if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
  std::size_t whole = digits();
  std::size_t fraction = 0;
  if (i < number.size() && number[i] == '.') {
    ++i;
    fraction = digits();
  }
  if (whole + fraction == 0) throw BadInput("expires_at is not a number");
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    if (digits() == 0) throw BadInput("expires_at is not a number");
  }
  if (i != number.size()) throw BadInput("expires_at is not a number");
  // strtod, not stod: a value too small to hold is 0 rather than a failure,
  // and one too large is infinite, which the caller refuses.
  return std::strtod(std::string(number).c_str(), nullptr);
}

LegacyLogin read_legacy_login(const fs::path& file) {
  std::string text = platform::read_file(file);
  // The file is UTF-8 without a byte-order mark; a mark makes it unreadable.
  if (text.starts_with("\xEF\xBB\xBF") || !valid_utf8(text))
    throw BadInput("account file is not UTF-8 JSON");
  Json data = parse_json(text);
  if (!data.is_object()) throw BadInput("account file is not a JSON object");

  LegacyLogin login;
  if (auto cookie = data.find("cookie"); cookie != data.end()) {
    if (!cookie->is_string()) throw BadInput("cookie is not text");
    login.cookie = cookie->get<std::string>();
  }
  if (auto csrf = data.find("csrf"); csrf != data.end()) login.csrf = json_truthy(*csrf);
  if (auto expires = data.find("expires_at"); expires != data.end()) {
    if (expires->is_boolean()) {
      login.expires_at = expires->get<bool>() ? 1 : 0;
    } else if (expires->is_number()) {
      login.expires_at = expires->get<double>();
    } else if (expires->is_string()) {
      const std::string& value = expires->get_ref<const std::string&>();
      login.expires_at = value.empty() ? 0 : decimal_text(value);
    } else if (!expires->is_null()) {
      throw BadInput("expires_at is of the wrong kind");
    }
  }
  if (!std::isfinite(login.expires_at)) throw BadInput("expires_at is not finite");
  return login;
}

cloud::Cookie migrated_cookie(const std::string& value, double expires_at,
                              const std::string& base) {
  cloud::Cookie cookie;
  cookie.version = 0;
  cookie.name = SESSION_COOKIE;
  cookie.value = value;
  auto parts = split_url(base);
  cookie.domain = to_lower_ascii(split_authority(parts.authority.value_or("")).host);
  cookie.domain_specified = false;
  cookie.domain_initial_dot = false;
  cookie.path = "/";
  cookie.path_specified = true;
  cookie.secure = true;
  // Clamped first: converting a double beyond the integer's range is
  // undefined.
  cookie.expires = static_cast<std::int64_t>(std::trunc(std::min(expires_at, LAST_FILE_SECOND)));
  cookie.discard = false;
  cookie.rest["HttpOnly"] = std::nullopt;
  return cookie;
}

}  // namespace

CloudSession::CloudSession(const fs::path& data_dir, std::string base, Fetch fetch)
    : base(without_trailing_slashes(std::move(base))),
      fetch_(std::move(fetch)),
      data_dir_(data_dir),
      cookie_file_(data_dir / COOKIE_FILE) {
  load();
  std::error_code error;
  bool account = fs::is_regular_file(data_dir_ / ACCOUNT_FILE, error);
  bool marked = fs::exists(fs::symlink_status(data_dir_ / MIGRATION_MARKER, error));
  if (account && !marked) migrate_legacy_account();
}

void CloudSession::load() {
  std::string text;
  try {
    text = platform::read_file(cookie_file_);
  } catch (const std::exception&) {
    return;  // no file yet, or one that cannot be read: start empty
  }
  std::int64_t now = cloud::unix_now();
  for (cloud::Cookie& cookie : cloud::parse_lwp_cookies(text)) {
    if (!cookie.expired(now)) jar.add(std::move(cookie));
  }
}

bool CloudSession::has_session() const {
  return jar.has_live_named(cloud::unix_now());
}

void CloudSession::save() {
  std::string text = cloud::format_lwp_cookies(jar.live_cookies(cloud::unix_now()));
  platform::write_file_atomically(cookie_file_, text, true);
}

void CloudSession::migrate_legacy_account() {
  try {
    if (!has_session()) {
      LegacyLogin login = read_legacy_login(data_dir_ / ACCOUNT_FILE);
      if (!login.cookie.empty() && login.csrf && login.expires_at > unix_now_fractional()) {
        if (jar.add(migrated_cookie(login.cookie, login.expires_at, base))) {
          std::lock_guard lock(save_lock);
          save();
        }
      }
    }
    platform::write_file_atomically(data_dir_ / MIGRATION_MARKER, "1");
  } catch (const std::exception&) {
    // Left unmarked, so the next start tries again.
  }
}

CloudSession::Answer CloudSession::request(const std::string& target, const std::string& method,
                                           const std::optional<std::string>& body,
                                           const net::Headers& headers) {
  UrlParts parts = split_url(target);
  if (parts.scheme || parts.authority) throw BadInput(messages::BAD_CLOUD_PATH);
  std::string decoded = percent_decode(parts.path);
  if (decoded.find('\\') != std::string::npos) throw BadInput(messages::BAD_CLOUD_PATH);
  for (std::size_t start = 0; start <= decoded.size();) {
    std::size_t end = std::min(decoded.find('/', start), decoded.size());
    if (decoded.compare(start, end - start, "..") == 0) throw BadInput(messages::BAD_CLOUD_PATH);
    start = end + 1;
  }
  if (!parts.path.starts_with("/api/web/") && parts.path != "/api/desktop/pair/status") {
    throw BadInput(messages::UNSUPPORTED_CLOUD_ENDPOINT);
  }

  net::Request outgoing;
  outgoing.method = method;
  outgoing.url = base + target;
  outgoing.headers = {{"Accept", "application/json"},
                      {"Origin", base},
                      {"Referer", base + "/control/"},
                      {"User-Agent", std::string("Tavix-LAN-Control/") + APP_VERSION}};
  for (const char* name : {"Content-Type", "X-Tavix-CSRF"}) {
    auto value = net::find_header(headers, name);
    if (value && !value->empty()) outgoing.headers.push_back({name, *value});
  }
  outgoing.body = body;

  net::Options options;
  options.use_system_proxy = true;
  options.follow_redirects = false;
  options.connect_timeout = options.wait_timeout =
      method == "POST" ? POST_WAIT_LIMIT : OTHER_WAIT_LIMIT;
  options.deadline = std::chrono::steady_clock::now() + cloud_exchange_limit(method);
  options.read_limit = MAX_BODY;
  options.cookies = &jar;
  net::Response answer = fetch_(outgoing, options);

  // The answer's cookies are in the jar already; the next save writes them.
  if (answer.body.size() > MAX_BODY) throw BadInput(messages::CLOUD_ANSWER_TOO_LARGE);
  // A type with control bytes could add lines to the reply: taken as none.
  auto content_type = answer.header("Content-Type");
  bool usable_type = content_type && !content_type->empty() && safe_header_value(*content_type);
  Answer result{answer.status, std::move(answer.body),
                usable_type ? *content_type : "application/json"};

  try {
    std::lock_guard lock(save_lock);
    save();
  } catch (const std::exception&) {
    // The jar in memory stays complete; a later save writes it.
  }
  return result;
}
