/*
 * Builds the two halves of a session key exchange and the cipher that runs on its result.
 * generate() draws the private exponent and computes the public value from it; agree() combines
 * that exponent with the peer's value and stores the derived key in key_. encrypt() and decrypt()
 * refuse to work until key_ holds 16 bytes, so agree() has to succeed first. Failures are reported
 * as null, false or an empty vector, and the big-number temporaries are owned by smart pointers,
 * so an early return releases them.
 */
#include "platform/SecretSessionKey.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

namespace vx {

namespace {

// RFC 2409, section 6.2: the Second Oakley Group.
constexpr const char* kPrimeHex =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E"
    "3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF"
    "5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
constexpr size_t kPrimeBytes = 128;
constexpr size_t kKeyBytes = 16;
constexpr size_t kBlockBytes = 16;

// Clears the number's memory before freeing it, because the exponent and the shared value pass
// through this type.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// getrandom() may deliver fewer bytes than asked, so the loop goes on from where it stopped. Any
// error, an interrupting signal included, gives false, and the buffer may then be partly filled.
bool randomBytes(uint8_t* out, size_t n) {
  while (n > 0) {
    const ssize_t got = ::getrandom(out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// BN_hex2bn() allocates the number because p starts as null; each call gives the caller a copy of
// its own.
Bn prime() {
  BIGNUM* p = nullptr;
  if (BN_hex2bn(&p, kPrimeHex) == 0) return nullptr;
  return Bn(p);
}

// Fixed width, with leading zeros: the value 5 becomes 127 zero bytes and then 05. The shared
// value is hashed in this form, so a dropped zero byte would yield a different key from the
// peer's. An empty result means failure.
SecretSessionKey::Bytes padded(const BIGNUM* value) {
  SecretSessionKey::Bytes out(kPrimeBytes);
  if (BN_bn2binpad(value, out.data(), static_cast<int>(out.size())) < 0) return {};
  return out;
}

// HKDF-SHA256 (RFC 5869) with an empty salt and no info.
bool hkdf(const SecretSessionKey::Bytes& ikm, SecretSessionKey::Bytes& key) {
  uint8_t zeros[32] = {};
  uint8_t prk[32];
  unsigned int prkLength = 0;
  if (HMAC(EVP_sha256(), zeros, sizeof zeros, ikm.data(), ikm.size(), prk, &prkLength) == nullptr)
    return false;
  // The first output block of HKDF has no block before it, and with no info only the counter byte
  // is hashed. That one block gives 32 bytes, of which 16 are kept, so no second round is needed.
  const uint8_t counter = 1;
  uint8_t okm[32];
  unsigned int okmLength = 0;
  const bool ok = HMAC(EVP_sha256(), prk, prkLength, &counter, 1, okm, &okmLength) != nullptr;
  if (ok) key.assign(okm, okm + kKeyBytes);
  OPENSSL_cleanse(prk, sizeof prk);
  OPENSSL_cleanse(okm, sizeof okm);
  return ok;
}

}  // namespace

std::unique_ptr<SecretSessionKey> SecretSessionKey::generate() {
  // The object owns the exponent from the start, so a failing return below wipes it through the
  // destructor.
  std::unique_ptr<SecretSessionKey> key(new SecretSessionKey());
  Bn p = prime();
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!p || !ctx) return nullptr;
  key->private_.resize(kPrimeBytes);
  if (!randomBytes(key->private_.data(), key->private_.size())) return nullptr;
  // Below the prime: the top bit goes; a value of 0 or 1 is not worth
  // a special case at this size (2^-1000).
  key->private_[0] &= 0x7f;
  Bn x(BN_bin2bn(key->private_.data(), static_cast<int>(key->private_.size()), nullptr));
  Bn g(BN_new());
  Bn y(BN_new());
  if (!x || !g || !y || BN_set_word(g.get(), 2) != 1 ||
      BN_mod_exp(y.get(), g.get(), x.get(), p.get(), ctx.get()) != 1)
    return nullptr;
  key->public_ = padded(y.get());
  if (key->public_.empty()) return nullptr;
  return key;
}

SecretSessionKey::~SecretSessionKey() {
  OPENSSL_cleanse(private_.data(), private_.size());
  OPENSSL_cleanse(key_.data(), key_.size());
}

// A value shorter than 128 bytes is accepted, as its sender may have dropped leading zeros. key_
// is replaced only when every step succeeds.
bool SecretSessionKey::agree(const Bytes& peer) {
  if (peer.empty() || peer.size() > kPrimeBytes) return false;
  Bn p = prime();
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn x(BN_bin2bn(private_.data(), static_cast<int>(private_.size()), nullptr));
  Bn y(BN_bin2bn(peer.data(), static_cast<int>(peer.size()), nullptr));
  Bn s(BN_new());
  Bn limit(BN_new());
  if (!p || !ctx || !x || !y || !s || !limit) return false;
  // A peer value of 0, 1 or p-1 (or beyond) would give a shared value an
  // onlooker knows.
  if (BN_copy(limit.get(), p.get()) == nullptr || BN_sub_word(limit.get(), 1) != 1) return false;
  // Leaves 2 to p-2 as accepted values.
  if (BN_cmp(y.get(), BN_value_one()) <= 0 || BN_cmp(y.get(), limit.get()) >= 0) return false;
  if (BN_mod_exp(s.get(), y.get(), x.get(), p.get(), ctx.get()) != 1) return false;
  Bytes shared = padded(s.get());
  const bool ok = !shared.empty() && hkdf(shared, key_);
  OPENSSL_cleanse(shared.data(), shared.size());
  return ok;
}

bool SecretSessionKey::encrypt(const std::string& plain, Bytes& iv, Bytes& cipher) const {
  if (key_.size() != kKeyBytes) return false;
  iv.resize(kBlockBytes);
  if (!randomBytes(iv.data(), iv.size())) return false;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key_.data(), iv.data()) != 1)
    return false;
  // Padding adds 1 to 16 bytes, so one extra block is enough: 5 bytes become 16, and 16 become 32.
  cipher.resize(plain.size() + kBlockBytes);
  int written = 0;
  int last = 0;
  // For 20 bytes, the update writes one full block (16) and the final call writes the other 4 with
  // their padding (16), 32 in all.
  if (EVP_EncryptUpdate(ctx.get(), cipher.data(), &written,
                        reinterpret_cast<const uint8_t*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher.data() + written, &last) != 1)
    return false;
  cipher.resize(static_cast<size_t>(written + last));
  return true;
}

bool SecretSessionKey::decrypt(const Bytes& iv, const Bytes& cipher, std::string& plain) const {
  // Padded text fills whole blocks and has at least one, even for an empty secret.
  if (key_.size() != kKeyBytes || iv.size() != kBlockBytes || cipher.empty() ||
      cipher.size() % kBlockBytes != 0)
    return false;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key_.data(), iv.data()) != 1)
    return false;
  std::string out(cipher.size(), '\0');
  int written = 0;
  int last = 0;
  // The final call checks and strips the padding; malformed padding makes it fail.
  const bool ok =
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(out.data()), &written, cipher.data(),
                        static_cast<int>(cipher.size())) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(out.data()) + written, &last) == 1;
  // The caller's string changes only on success.
  if (ok) {
    out.resize(static_cast<size_t>(written + last));
    plain = std::move(out);
  }
  // After a failure, out may still hold decrypted blocks.
  OPENSSL_cleanse(out.data(), out.size());
  return ok;
}

}  // namespace vx
