// The TLS material of the HTTPS listener: a private certificate authority and
// a server certificate it signs for 127.0.0.1, ::1 and localhost (subject
// alternative names set), made with OpenSSL in a folder of the data dir.
//
// Files: "ca.pem" (the CA certificate clients trust), "ca-key.pem",
// "server.pem", "server-key.pem"; key files are 0600, the folder 0700. Files
// that exist and still verify are reused, so a persistent data dir keeps one
// CA across restarts. Not thread-safe; call before serving.
#pragma once

#include <string>

namespace movari::local {

class CertificateAuthority {
 public:
  // Makes or reuses the material in `dir` (created when missing).
  bool prepare(const std::string& dir, std::string& error);

  const std::string& caCertPath() const { return caCertPath_; }
  const std::string& serverCertPath() const { return serverCertPath_; }
  const std::string& serverKeyPath() const { return serverKeyPath_; }

 private:
  std::string caCertPath_;
  std::string caKeyPath_;
  std::string serverCertPath_;
  std::string serverKeyPath_;
};

}  // namespace movari::local
