// The entry points of libcurl that the client uses, loaded at the first
// exchange instead of at start: the library and the thirty-odd libraries it
// needs (TLS, SSH, LDAP, Kerberos, IDN, compression) cost more than the rest
// of a start does, and most runs make an outgoing call late or never.
// CMakeLists.txt names the library as a dependency of the .deb.
#include <curl/curl.h>

#include <cstdarg>

#include "platform/shared_library.hpp"

namespace {

// Its soname since libcurl 7.16, whatever the TLS library below it.
constexpr const char* LIBCURL = "libcurl.so.4";

}  // namespace

LAZY_FUNCTION(LIBCURL, CURLcode, curl_global_init, (long flags), (flags))
LAZY_FUNCTION(LIBCURL, CURL*, curl_easy_init, (), ())
LAZY_FUNCTION(LIBCURL, void, curl_easy_cleanup, (CURL * easy), (easy))
LAZY_FUNCTION(LIBCURL, const char*, curl_easy_strerror, (CURLcode code), (code))
LAZY_FUNCTION(LIBCURL, CURLM*, curl_multi_init, (), ())
LAZY_FUNCTION(LIBCURL, CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
LAZY_FUNCTION(LIBCURL, CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* easy), (multi, easy))
LAZY_FUNCTION(LIBCURL, CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* easy),
              (multi, easy))
LAZY_FUNCTION(LIBCURL, CURLMcode, curl_multi_perform, (CURLM * multi, int* running),
              (multi, running))
LAZY_FUNCTION(LIBCURL, CURLMcode, curl_multi_poll,
              (CURLM * multi, struct curl_waitfd* extra, unsigned int count, int timeout_ms,
               int* ready),
              (multi, extra, count, timeout_ms, ready))
LAZY_FUNCTION(LIBCURL, CURLMsg*, curl_multi_info_read, (CURLM * multi, int* queued),
              (multi, queued))
LAZY_FUNCTION(LIBCURL, const char*, curl_multi_strerror, (CURLMcode code), (code))
LAZY_FUNCTION(LIBCURL, struct curl_slist*, curl_slist_append,
              (struct curl_slist * list, const char* line), (list, line))
LAZY_FUNCTION(LIBCURL, void, curl_slist_free_all, (struct curl_slist * list), (list))

// The two variadic ones take one more argument, whose type the option or
// the information's number tells (libcurl reads it the same way). Their
// last named parameter is an enum, which clang flags for va_start in case
// it were promoted; these enums are int-sized, so it is passed unchanged.
static_assert(sizeof(CURLoption) == sizeof(int) && sizeof(CURLINFO) == sizeof(int));
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  using Setopt = CURLcode (*)(CURL*, CURLoption, ...);
  static const auto real = platform::library_function<Setopt>(LIBCURL, "curl_easy_setopt");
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
  static const auto real = platform::library_function<Getinfo>(LIBCURL, "curl_easy_getinfo");
  // Every kind of information is written through a pointer.
  va_list arguments;
  va_start(arguments, info);
  void* out = va_arg(arguments, void*);
  va_end(arguments);
  return real(easy, info, out);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
