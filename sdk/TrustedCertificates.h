// Extra certificate authorities trusted besides the system store, read once
// from a PEM file. Immutable after loading; shared by every request that
// trusts them, from any thread.
#pragma once

#include <memory>
#include <string>

namespace vx {

class TrustedCertificates {
 public:
  // Reads every certificate of a PEM file. Returns null (and logs) when the
  // file cannot be read or holds no certificate.
  static std::shared_ptr<const TrustedCertificates> loadPEMFile(const std::string& path);

  ~TrustedCertificates();
  TrustedCertificates(const TrustedCertificates&) = delete;
  TrustedCertificates& operator=(const TrustedCertificates&) = delete;

  // Adds the certificates to an OpenSSL SSL_CTX's store (the libcurl SSL
  // context hook). Certificates already present are skipped.
  void addToSSLContext(void* sslCtx) const;

  size_t count() const;

 private:
  TrustedCertificates();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vx
