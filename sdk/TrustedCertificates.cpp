#include "sdk/TrustedCertificates.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

#include "foundation/base/Log.h"

namespace vx {

struct TrustedCertificates::Impl {
  std::vector<X509*> certs;
  ~Impl() {
    for (X509* c : certs) X509_free(c);
  }
};

TrustedCertificates::TrustedCertificates() : impl_(std::make_unique<Impl>()) {}
TrustedCertificates::~TrustedCertificates() = default;

std::shared_ptr<const TrustedCertificates> TrustedCertificates::loadPEMFile(
    const std::string& path) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (!bio) {
    ERR_clear_error();
    VXLogError("cannot read the CA file %@", path);
    return nullptr;
  }
  std::shared_ptr<TrustedCertificates> out(new TrustedCertificates());
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    out->impl_->certs.push_back(cert);
  }
  ERR_clear_error();  // the loop ends on the "no start line" error at end of file
  BIO_free(bio);
  if (out->impl_->certs.empty()) {
    VXLogError("no certificate in the CA file %@", path);
    return nullptr;
  }
  return out;
}

void TrustedCertificates::addToSSLContext(void* sslCtx) const {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  if (!store) return;
  for (X509* cert : impl_->certs) X509_STORE_add_cert(store, cert);
  // A certificate that is already in the store reports an error we ignore.
  ERR_clear_error();
}

size_t TrustedCertificates::count() const { return impl_->certs.size(); }

}  // namespace vx
