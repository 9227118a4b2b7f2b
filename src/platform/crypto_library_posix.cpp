// The functions of OpenSSL's libcrypto that the program uses (SHA-256 and
// the constant-time comparison), loaded at their first call: mapped and
// initialised at start, the library took more time than the rest of a start
// does, and a start never needs it.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include "platform/shared_library.hpp"

namespace {

#define STRINGIFY(x) #x
#define SONAME(version) "libcrypto.so." STRINGIFY(version)
constexpr const char* LIBCRYPTO = SONAME(OPENSSL_SHLIB_VERSION);
#undef SONAME
#undef STRINGIFY

}  // namespace

LAZY_FUNCTION(LIBCRYPTO, int, CRYPTO_memcmp, (const void* a, const void* b, size_t length),
              (a, b, length))
LAZY_FUNCTION(LIBCRYPTO, EVP_MD_CTX*, EVP_MD_CTX_new, (), ())
LAZY_FUNCTION(LIBCRYPTO, void, EVP_MD_CTX_free, (EVP_MD_CTX * context), (context))
LAZY_FUNCTION(LIBCRYPTO, const EVP_MD*, EVP_sha256, (), ())
LAZY_FUNCTION(LIBCRYPTO, int, EVP_DigestInit_ex,
              (EVP_MD_CTX * context, const EVP_MD* digest, ENGINE* engine),
              (context, digest, engine))
LAZY_FUNCTION(LIBCRYPTO, int, EVP_DigestUpdate,
              (EVP_MD_CTX * context, const void* bytes, size_t length), (context, bytes, length))
LAZY_FUNCTION(LIBCRYPTO, int, EVP_DigestFinal_ex,
              (EVP_MD_CTX * context, unsigned char* digest, unsigned int* length),
              (context, digest, length))
