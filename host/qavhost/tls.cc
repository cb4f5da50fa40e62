// qavhost's certificate and key, read before the identity switch, and the
// self-signed pair made on the first start without a configured certificate.
#include "host/qavhost/tls.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "host/qavhost/config.h"

namespace qavhost {

namespace {

// X509_gmtime_adj takes seconds: 825 × 86400 = 71,280,000 seconds after now for notAfter.
constexpr long kValidDays = 825;  // what clients still accept for a server certificate
constexpr long kRenewDays = 30;   // a made certificate is replaced this long before it ends
// BN_rand with 63 bits and any top bit gives a value below 2^63. Its eighth byte's high bit is
// therefore clear, and the DER integer needs no leading zero byte.
constexpr int kSerialBits = 63;   // positive and 8 bytes at most

// One deleter with an overload per OpenSSL type, so Owned<T> frees each object with its own free
// call.
struct Free {
  void operator()(X509* x) const { X509_free(x); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(BIO* b) const { BIO_free(b); }
  void operator()(BIGNUM* n) const { BN_free(n); }
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// Takes the oldest queued OpenSSL error and clears the rest, so a later message never shows an
// error left from an earlier call.
std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// A host name as it may go into the certificate's names: letters, digits,
// "-" and "." only (the extension text is a list separated by commas).
std::string CertificateName(const std::string& name) {
  // Anything empty, over 253 bytes or holding another character becomes "localhost"; "my_host"
  // falls back because of the underscore.
  if (name.empty() || name.size() > 253) return "localhost";
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-' && c != '.') return "localhost";
  }
  return name;
}

// Parses the extension text with the context MakeSelfSigned set up. It returns false when parsing
// or adding fails, and the parsed extension is freed on return either way.
bool AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Writes `text` to `path` through a temporary file in the same folder, so a
// reader never sees half a file; `mode` is set before anything is written.
bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode,
                         std::string* error) {
  // A leftover temporary would make the exclusive create fail, so it is removed first. O_NOFOLLOW
  // refuses a link in its place.
  const std::string temporary = path + ".new";
  unlink(temporary.c_str());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  // The mode given to open is reduced by the umask, so fchmod sets the exact mode before any byte
  // is written.
  if (fd < 0 || fchmod(fd, mode) != 0) {
    *error = "cannot write " + temporary + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  size_t done = 0;
  // Writes until everything is out, retrying on EINTR. A zero or failing write stops the loop and
  // leaves done short.
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // fsync runs before the rename, so the renamed file holds the data. close runs even when an
  // earlier step failed.
  bool ok = done == text.size() && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  // rename replaces path in one step. On any failure the temporary is removed and path keeps what
  // it held.
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Writes through `write` into a memory BIO and returns its bytes. Any failure gives an empty
// string, which callers take as an error.
template <typename Writer>
std::string Pem(Writer write) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || !write(bio.get())) return "";
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : "";
}

std::string MachineName() {
  char name[256] = {0};
  // The zeroed buffer and the size one short keep a terminator even when the name is cut.
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return CertificateName(name);
}

// True when the certificate ends within kRenewDays (or has ended).
bool EndsSoon(X509* cert) {
  // X509_cmp_time gives -1 when notAfter is at or before that moment and 0 when it cannot compare.
  // Both count as ending soon and lead to a new pair.
  std::time_t soon = std::time(nullptr) + kRenewDays * 86400;
  return X509_cmp_time(X509_get0_notAfter(cert), &soon) <= 0;
}

}  // namespace

// The leaf certificate, the further certificates of the same file as its chain, and the private
// key.
struct TlsIdentity::Parts {
  Owned<X509> certificate;
  std::vector<Owned<X509>> chain;
  Owned<EVP_PKEY> key;

  bool Read(const std::string& certificateFile, const std::string& keyFile, std::string* error) {
    Owned<BIO> in(BIO_new_file(certificateFile.c_str(), "r"));
    if (in) certificate.reset(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
      *error = "cannot read the certificate " + certificateFile + ": " + OpenSslError();
      return false;
    }
    // Certificates after the first are kept in file order as the chain. The loop ends at the first
    // read that fails.
    while (X509* more = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
      chain.emplace_back(more);
    }
    ERR_clear_error();  // the end of the file
    Owned<BIO> keyIn(BIO_new_file(keyFile.c_str(), "r"));
    if (keyIn) key.reset(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr));
    if (!key) {
      *error = "cannot read the key " + keyFile + ": " + OpenSslError();
      return false;
    }
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
      ERR_clear_error();
      *error = "the key " + keyFile + " does not belong to the certificate " + certificateFile;
      return false;
    }
    return true;
  }
};

TlsIdentity::TlsIdentity() = default;
TlsIdentity::~TlsIdentity() = default;
TlsIdentity::TlsIdentity(TlsIdentity&&) noexcept = default;
TlsIdentity& TlsIdentity::operator=(TlsIdentity&&) noexcept = default;

// Empty when TLS is off and after a failed Load, since Load resets the identity first and sets
// parts_ only on success.
bool TlsIdentity::empty() const {
  return !parts_;
}

// With tls off and no files, the identity stays empty. Giving only one of certificate and key is
// an error, and so is giving files with tls off. With tls on and both files, they are read. With
// neither, the made pair in tlsDir is used, and it is remade when missing, unreadable, mismatched
// or ending within kRenewDays.
bool TlsIdentity::Load(const Config& config, TlsIdentity* out, std::string* error) {
  *out = TlsIdentity();
  const bool configured = !config.certificate.empty() || !config.key.empty();
  if (configured && (config.certificate.empty() || config.key.empty())) {
    *error = "HTTPS needs both a certificate and a key";
    return false;
  }
  if (!config.tls) {
    if (configured) {
      *error = "a certificate is configured, but tls = off";
      return false;
    }
    return true;
  }
  auto parts = std::make_unique<Parts>();
  if (configured) {
    if (!parts->Read(config.certificate, config.key, error)) return false;
    out->source_ = config.certificate;
  } else {
    const std::string certificate = config.tlsDir + "/" + kMadeCertificate;
    const std::string key = config.tlsDir + "/" + kMadeKey;
    std::string why;
    // The reason the made pair is unusable is not reported: any such failure just leads to a new
    // pair.
    bool usable = access(certificate.c_str(), F_OK) == 0 && access(key.c_str(), F_OK) == 0 &&
                  parts->Read(certificate, key, &why) && !EndsSoon(parts->certificate.get());
    if (!usable) {
      const std::string name = MachineName();
      if (!MakeSelfSigned(config.tlsDir, name, error)) return false;
      std::fprintf(stderr, "qavhost: made a self-signed certificate for %s in %s\n", name.c_str(),
                   certificate.c_str());
      // A fresh Parts, since the failed read may have left a certificate or chain entries in the
      // old one.
      parts = std::make_unique<Parts>();
      if (!parts->Read(certificate, key, error)) return false;
    }
    out->source_ = certificate;
  }
  out->parts_ = std::move(parts);
  return true;
}

// Installs the certificate, the key and each chain certificate into ctx, then checks the key
// against the certificate there. It returns false for an empty identity or any failed step.
bool TlsIdentity::Use(SSL_CTX* ctx) const {
  if (!parts_) return false;
  if (SSL_CTX_use_certificate(ctx, parts_->certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, parts_->key.get()) != 1) {
    return false;
  }
  for (const auto& c : parts_->chain) {
    if (SSL_CTX_add1_chain_cert(ctx, c.get()) != 1) return false;
  }
  return SSL_CTX_check_private_key(ctx) == 1;
}

// Makes a P-256 key and a version-3 certificate (the value 2 counts from 0), valid from one hour
// before now for kValidDays, for the name CertificateName gives.
bool MakeSelfSigned(const std::string& dir, const std::string& hostName, std::string* error) {
  const std::string name = CertificateName(hostName);
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  Owned<X509> cert(X509_new());
  Owned<BIGNUM> serial(BN_new());
  if (!key || !cert || !serial || X509_set_version(cert.get(), 2) != 1 ||
      BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 86400) ||
      X509_set_pubkey(cert.get(), key.get()) != 1) {
    *error = "cannot make a certificate: " + OpenSslError();
    return false;
  }
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context names the certificate as both issuer and subject, which the "hash" subject key
  // identifier is taken from.
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  const std::string alternatives =
      "DNS:" + name + (name == "localhost" ? "" : ",DNS:localhost") + ",IP:127.0.0.1,IP:::1";
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(cert.get(), subject) != 1 ||
      !AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature") ||
      !AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash") ||
      !AddExtension(cert.get(), &ctx, NID_subject_alt_name, alternatives) ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    *error = "cannot make a certificate: " + OpenSslError();
    return false;
  }
  std::string keyPem = Pem([&](BIO* b) {
    // The key PEM is written with no cipher, so the file's 0600 mode is what limits who can read
    // it.
    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  std::string certPem = Pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()) == 1; });
  if (keyPem.empty() || certPem.empty()) {
    *error = "cannot write the certificate: " + OpenSslError();
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot make the folder " + dir + ": " + ec.message();
    return false;
  }
  // The key first: a certificate never stands beside a key it does not fit
  // for longer than one rename.
  bool ok = WriteFileAtomically(dir + "/" + kMadeKey, keyPem, 0600, error) &&
            WriteFileAtomically(dir + "/" + kMadeCertificate, certPem, 0644, error);
  // The PEM copy of the key is wiped from memory whether the writes worked or not.
  OPENSSL_cleanse(keyPem.data(), keyPem.size());
  return ok;
}

}  // namespace qavhost
