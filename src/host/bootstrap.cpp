// The bootstrap script that hands the console its token, and the gate that
// admits API calls carrying it.
#include "common/messages.hpp"
#include "host/desktop_build.hpp"
#include "host/desktop_server.hpp"
#include "platform/crypto.hpp"

namespace {

constexpr const char* TOKEN_HEADER = "X-Tavix-Local-Token";

// Storage step on the first line, fetch wrapper on the second; no final
// line end.
constexpr const char* BOOTSTRAP_FIXED_PART =
    "(function(){try{var s=window.localStorage;var l=s.getItem(\"tavixLocale\");"
    "var u=s.getItem(\"tavixUiLanguage\");if(!l&&u){s.setItem(\"tavixLocale\",u);}"
    "if(s.getItem(\"tavixGuestMode\")===null){s.setItem(\"tavixGuestMode\",\"1\");}}catch(e){}\n"
    "var f=window.fetch;window.fetch=function(input,options){options=options||{};"
    "var t=typeof input===\"string\"?input:input.url;var u=new URL(t,window.location.href);"
    "if(u.origin===window.location.origin&&u.pathname.indexOf(\"/api/\")===0){"
    "var h=new Headers(options.headers?options.headers:(input instanceof "
    "Request?input.headers:undefined));"
    "h.set(\"X-Tavix-Local-Token\",window.TAVIX_LOCAL.token);"
    "options=Object.assign({},options,{headers:h});}"
    "return f.call(this,input,options);};})();";

bool constant_time_equal(const std::string& given, const std::string& expected) {
  // The token comes from a request header and may hold any bytes; one outside ASCII is refused
  // before the comparison.
  for (unsigned char c : given) {
    if (c >= 0x80) return false;
  }
  // Lengths are compared openly, so timing can reveal the token's length; its content is compared
  // only by the platform's constant-time function.
  if (given.size() != expected.size()) return false;
  return platform::constant_time_equal(given, expected);
}

}  // namespace

bool DesktopHandler::permitted() const {
  if (!valid_host()) return false;
  if (!constant_time_equal(header(TOKEN_HEADER), server_.token())) return false;
  std::string origin = header("Origin");
  return origin.empty() || origin == "http://" + header("Host");
}

void DesktopHandler::send_bootstrap() {
  if (header("Sec-Fetch-Site") == "cross-site") {
    send(403, Json{{"error", messages::SAME_ORIGIN_BOOTSTRAP_REQUIRED}});
    return;
  }
  Json data{{"token", server_.token()},
            {"wifi", true},
            {"discovery", true},
            {"version", APP_VERSION},
            {"frontendVersion", FRONTEND_VERSION},
            {"channel", RELEASE_CHANNEL},
            {"build", BUILD_ID},
            {"networkEnabled", server_.services().network_mode.on()},
            {"legacyDevices", server_.services().legacy}};
  std::string script = "window.TAVIX_LOCAL=" + json_line(data) +
                       ";window.TAVIX_DESKTOP=window.TAVIX_LOCAL;\n" + BOOTSTRAP_FIXED_PART;
  send(200, script, "text/javascript; charset=utf-8");
}
