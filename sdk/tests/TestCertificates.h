// Certificates made with OpenSSL for tests of the client's TLS checks: a
// private CA and a server certificate it signs, for chosen names and a
// chosen validity window, written as PEM files into a folder.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

namespace vx::testing {

class TestCertificates {
 public:
  struct Paths {
    std::string caCert;      // the CA to trust
    std::string serverCert;  // the server certificate, signed by the CA
    std::string serverKey;
  };

  // Makes a CA and a server certificate for `subjectAltNames` (OpenSSL's
  // form, e.g. "DNS:example.org") valid from `notBeforeSeconds` to
  // `notAfterSeconds` relative to now; writes them into `dir`. False when
  // any step fails.
  static bool make(const std::string& dir, const std::string& subjectAltNames,
                   long notBeforeSeconds, long notAfterSeconds, Paths& out) {
    KeyPtr caKey(EVP_EC_gen("P-256"));
    KeyPtr serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) return false;
    CertPtr ca = certificate(caKey.get(), "Test CA", nullptr, caKey.get(), -3600, 86400, nullptr);
    if (!ca) return false;
    CertPtr server = certificate(serverKey.get(), "test server", ca.get(), caKey.get(),
                                 notBeforeSeconds, notAfterSeconds, subjectAltNames.c_str());
    if (!server) return false;
    out.caCert = dir + "/test-ca.pem";
    out.serverCert = dir + "/test-server.pem";
    out.serverKey = dir + "/test-server-key.pem";
    return writeCert(out.caCert, ca.get()) && writeCert(out.serverCert, server.get()) &&
           writeKey(out.serverKey, serverKey.get());
  }

 private:
  struct CertFree {
    void operator()(X509* p) const { X509_free(p); }
  };
  struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  };
  struct FileClose {
    void operator()(FILE* f) const { fclose(f); }
  };
  using CertPtr = std::unique_ptr<X509, CertFree>;
  using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
  using FilePtr = std::unique_ptr<FILE, FileClose>;

  static bool extend(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
  }

  // A CA certificate when `subjectAltNames` is null, a server one otherwise.
  static CertPtr certificate(EVP_PKEY* key, const char* commonName, X509* issuer,
                             EVP_PKEY* issuerKey, long notBefore, long notAfter,
                             const char* subjectAltNames) {
    static long serial = 1000;
    CertPtr cert(X509_new());
    if (!cert) return nullptr;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = true;
    if (!subjectAltNames) {
      ok = ok && extend(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
      ok = ok && extend(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
      ok = ok && extend(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
      ok = ok && extend(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
      ok = ok && extend(cert.get(), signer, NID_ext_key_usage, "serverAuth");
      ok = ok && extend(cert.get(), signer, NID_subject_alt_name, subjectAltNames);
      ok = ok && extend(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) return nullptr;
    return cert;
  }

  static bool writeCert(const std::string& path, X509* cert) {
    FilePtr f(fopen(path.c_str(), "w"));
    return f && PEM_write_X509(f.get(), cert) == 1;
  }
  static bool writeKey(const std::string& path, EVP_PKEY* key) {
    FilePtr f(fopen(path.c_str(), "w"));
    return f && PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  }
};

}  // namespace vx::testing
