/* CivetWeb looks up OpenSSL's functions by name at run time in the library it
 * opens as "libssl.so". OpenSSL 3 renamed one of them, so that look-up fails
 * and HTTPS cannot start. This small library carries the soname "libssl.so"
 * and the old name; qavhost links it, so CivetWeb's dlopen finds it already
 * loaded, and finds every other function in the real libssl it depends on. */
#include <openssl/ssl.h>

#undef SSL_get_peer_certificate

__attribute__((visibility("default"))) X509* SSL_get_peer_certificate(const SSL* ssl) {
  return SSL_get1_peer_certificate(ssl);
}
