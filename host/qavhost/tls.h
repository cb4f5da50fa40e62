// qavhost's certificate and key: the configured files, or a self-signed
// certificate for the machine's name that qavhost makes on its first start.
// Both are read into memory while qavhost still has the rights to read a key
// that only the superuser may read: before it becomes its configured user,
// or started as that user, before it lowers its capabilities.
#pragma once

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace qavhost {

struct Config;

// File names of the made pair inside the configured folder (tls_dir).
inline constexpr char kMadeCertificate[] = "qavhost.pem";
inline constexpr char kMadeKey[] = "qavhost.key";

class TlsIdentity {
 public:
  TlsIdentity();
  ~TlsIdentity();
  TlsIdentity(TlsIdentity&&) noexcept;
  TlsIdentity& operator=(TlsIdentity&&) noexcept;

  // Reads the certificate (with its chain) and the key of `config`: the
  // files configured, or with tls = auto and none configured the pair in
  // tls_dir, made first when it is missing or its certificate expires within
  // 30 days. An empty identity with tls = off. False with a message when the
  // files cannot be read or made or do not belong together.
  static bool Load(const Config& config, TlsIdentity* out, std::string* error);

  bool empty() const;
  // Where the certificate came from (for the start-up message).
  const std::string& source() const { return source_; }
  // Puts the certificate, its chain and the key into a server context.
  bool Use(SSL_CTX* ctx) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::string source_;
};

// Makes a self-signed certificate for `hostName` (also valid for localhost,
// 127.0.0.1 and ::1) with a new P-256 key, and writes them into `dir` (made
// when missing): the key 0600, readable by its owner only. An existing pair is
// replaced. False with a message on failure.
bool MakeSelfSigned(const std::string& dir, const std::string& hostName, std::string* error);

}  // namespace qavhost
