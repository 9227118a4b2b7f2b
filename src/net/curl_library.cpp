// The entry points of libcurl that the client uses, resolved from the
// library when the first exchange starts instead of linked at start: the
// library and the thirty-odd libraries it needs (TLS, SSH, LDAP, Kerberos,
// IDN, compression) cost more than the rest of a start does, and most runs
// make an outgoing call late or never. The link takes these definitions in
// place of the library, which it is not given: a call to any other libcurl
// function fails to link instead of quietly importing it. Packages must
// name libcurl as a dependency themselves (CMakeLists.txt does for the .deb).
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <stdexcept>
#include <string>

namespace {

// Its soname since libcurl 7.16, whatever the TLS library below it.
constexpr const char* LIBRARY = "libcurl.so.4";

void* library() {
  // Loaded once and never unloaded; local, so its symbols resolve nothing else.
  static void* const handle = ::dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    throw std::runtime_error(std::string("HTTP client unavailable: ") +
                             (why != nullptr ? why : LIBRARY));
  }
  return handle;
}

template <typename Function>
Function entry(const char* name) {
  void* found = ::dlsym(library(), name);
  if (found == nullptr) throw std::runtime_error(std::string("HTTP client lacks ") + name);
  return reinterpret_cast<Function>(found);
}

}  // namespace

// Each defines the declared function: it resolves the library's own once and
// passes the call on.
#define CURL_FUNCTION(result, name, parameters, arguments)  \
  result name parameters {                                  \
    static const auto real = entry<decltype(&name)>(#name); \
    return real arguments;                                  \
  }

CURL_FUNCTION(CURLcode, curl_global_init, (long flags), (flags))
CURL_FUNCTION(CURL*, curl_easy_init, (), ())
CURL_FUNCTION(void, curl_easy_cleanup, (CURL * easy), (easy))
CURL_FUNCTION(const char*, curl_easy_strerror, (CURLcode code), (code))
CURL_FUNCTION(CURLM*, curl_multi_init, (), ())
CURL_FUNCTION(CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
CURL_FUNCTION(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* easy), (multi, easy))
CURL_FUNCTION(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* easy), (multi, easy))
CURL_FUNCTION(CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running))
CURL_FUNCTION(CURLMcode, curl_multi_poll,
              (CURLM * multi, struct curl_waitfd* extra, unsigned int count, int timeout_ms,
               int* ready),
              (multi, extra, count, timeout_ms, ready))
CURL_FUNCTION(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* queued), (multi, queued))
CURL_FUNCTION(const char*, curl_multi_strerror, (CURLMcode code), (code))
CURL_FUNCTION(struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* line),
              (list, line))
CURL_FUNCTION(void, curl_slist_free_all, (struct curl_slist * list), (list))

#undef CURL_FUNCTION

// The two variadic ones take one more argument, whose type the option or
// the information's number tells (libcurl reads it the same way).
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  using Setopt = CURLcode (*)(CURL*, CURLoption, ...);
  static const auto real = entry<Setopt>("curl_easy_setopt");
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = real(easy, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = real(easy, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using Callback = void (*)();
    result = real(easy, option, va_arg(arguments, Callback));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = real(easy, option, va_arg(arguments, curl_off_t));
  } else {
    result = real(easy, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  using Getinfo = CURLcode (*)(CURL*, CURLINFO, ...);
  static const auto real = entry<Getinfo>("curl_easy_getinfo");
  // Every kind of information is written through a pointer.
  va_list arguments;
  va_start(arguments, info);
  void* out = va_arg(arguments, void*);
  va_end(arguments);
  return real(easy, info, out);
}
