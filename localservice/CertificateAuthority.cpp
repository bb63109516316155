/*
 * Keeps a small certificate authority and the localhost server certificate it signs as PEM files
 * in one folder. prepare() loads what is there, tests it and remakes what fails: first the CA,
 * then the server pair, because the server certificate is checked against whichever CA came out of
 * the first step. A new CA therefore also forces a new server certificate, as the old signature no
 * longer verifies. OpenSSL objects and open files sit in owning pointers, so the early returns
 * release them.
 */
#include "localservice/CertificateAuthority.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "localservice/Crypto.h"

namespace movari::local {

namespace {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
// unique_ptr skips its deleter for null, so fclose never gets a null FILE.
struct FileClose {
  void operator()(FILE* f) const { fclose(f); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using FilePtr = std::unique_ptr<FILE, FileClose>;

// 315,360,000 seconds: ten years of 365 days, used for the CA and the server certificate alike.
constexpr long kValiditySeconds = 10L * 365 * 24 * 3600;

KeyPtr makeKey() { return KeyPtr(EVP_EC_gen("P-256")); }

// Builds one extension from OpenSSL's text syntax. The context carries issuer and subject because
// the key identifier extensions are computed from those certificates.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  // X509_add_ext stores a copy (-1 appends it), so ext is freed here whether or not that worked.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

X509Ptr makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                        bool isCA) {
  X509Ptr cert(X509_new());
  if (!cert) return nullptr;
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // A random serial, so a browser that saw an earlier CA never confuses them.
  const std::string serial = crypto::randomHex(15);
  BIGNUM* bn = nullptr;
  BN_hex2bn(&bn, serial.c_str());
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starts an hour in the past so that a client whose clock runs slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Movari local service"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // Without an issuer the certificate is self-signed. Its subject must be filled in by now, since
  // it is copied as the issuer name.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (isCA) {
    // pathlen:0 lets this CA sign end certificates but no further CA.
    ok =
        ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    ok = ok && addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    ok = ok && addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && addExtension(cert.get(), signer, NID_key_usage,
                            "critical,digitalSignature,keyEncipherment");
    ok = ok && addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    ok = ok && addExtension(cert.get(), signer, NID_subject_alt_name,
                            "DNS:localhost,IP:127.0.0.1,IP:::1");
    ok = ok && addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Taken from the issuer's subject key identifier, which is why the CA branch adds one.
    ok = ok && addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers every field set above. X509_sign returns the
  // signature size, 0 on failure.
  if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0) {
    return nullptr;
  }
  return cert;
}

// The mode only applies when a file is created, so the old file is unlinked and O_EXCL insists on
// a new one; a key never inherits wider rights from a previous file.
FilePtr openForWrite(const std::string& path, mode_t mode) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return nullptr;
  return FilePtr(fdopen(fd, "w"));
}

bool writeCert(const std::string& path, X509* cert) {
  FilePtr f = openForWrite(path, 0644);
  return f && PEM_write_X509(f.get(), cert) == 1;
}

bool writeKey(const std::string& path, EVP_PKEY* key) {
  FilePtr f = openForWrite(path, 0600);
  return f && PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

X509Ptr readCert(const std::string& path) {
  FilePtr f(fopen(path.c_str(), "r"));
  return f ? X509Ptr(PEM_read_X509(f.get(), nullptr, nullptr, nullptr)) : nullptr;
}

KeyPtr readKey(const std::string& path) {
  FilePtr f(fopen(path.c_str(), "r"));
  return f ? KeyPtr(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr)) : nullptr;
}

// The server certificate is reusable when the CA signed it, it has not
// expired and its key matches.
bool serverMaterialValid(X509* ca, X509* server, EVP_PKEY* serverKey) {
  if (!ca || !server || !serverKey) return false;
  // Borrowed from the certificate, so it must not be freed.
  EVP_PKEY* caKey = X509_get0_pubkey(ca);
  if (!caKey || X509_verify(server, caKey) != 1) return false;
  // The comparison gives 0 for a time it cannot read, which counts as expired here.
  if (X509_cmp_current_time(X509_get0_notAfter(server)) <= 0) return false;
  return X509_check_private_key(server, serverKey) == 1;
}

}  // namespace

bool CertificateAuthority::prepare(const std::string& dir, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  caCertPath_ = dir + "/ca.pem";
  caKeyPath_ = dir + "/ca-key.pem";
  serverCertPath_ = dir + "/server.pem";
  serverKeyPath_ = dir + "/server-key.pem";

  X509Ptr ca = readCert(caCertPath_);
  KeyPtr caKey = readKey(caKeyPath_);
  if (!ca || !caKey || X509_check_private_key(ca.get(), caKey.get()) != 1 ||
      X509_cmp_current_time(X509_get0_notAfter(ca.get())) <= 0) {
    caKey = makeKey();
    ca = caKey ? makeCertificate(caKey.get(), "Movari local service CA", nullptr, nullptr, true)
               : nullptr;
    // The key goes first: if the certificate write then fails, the key no longer matches the old
    // certificate, and the check above remakes both on the next start.
    if (!ca || !writeKey(caKeyPath_, caKey.get()) || !writeCert(caCertPath_, ca.get())) {
      error = "cannot make the certificate authority in " + dir;
      return false;
    }
  }
  X509Ptr server = readCert(serverCertPath_);
  KeyPtr serverKey = readKey(serverKeyPath_);
  if (serverMaterialValid(ca.get(), server.get(), serverKey.get())) return true;
  serverKey = makeKey();
  server = serverKey ? makeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get(), false)
                     : nullptr;
  if (!server || !writeKey(serverKeyPath_, serverKey.get()) ||
      !writeCert(serverCertPath_, server.get())) {
    error = "cannot make the server certificate in " + dir;
    return false;
  }
  return true;
}

}  // namespace movari::local
