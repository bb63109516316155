// The key of an encrypted Secret Service session
// ("dh-ietf1024-sha256-aes128-cbc-pkcs7"): a Diffie-Hellman exchange in the
// 1024-bit IETF group (generator 2), an AES-128 key drawn from the shared
// value with HKDF-SHA256 (no salt, no info), and secrets sent AES-128-CBC
// encrypted with PKCS#7 padding, a fresh random IV each.
//
// One instance per session; not thread-safe (the SecretStore worker uses
// it). The private value and the derived key are wiped when it goes.
// OpenSSL keeps per-thread state for the calls made here: a thread that
// used one calls OPENSSL_thread_stop() before it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vx {

class SecretSessionKey {
 public:
  using Bytes = std::vector<uint8_t>;

  // A new key pair; null when no randomness or arithmetic was to be had.
  static std::unique_ptr<SecretSessionKey> generate();
  ~SecretSessionKey();
  SecretSessionKey(const SecretSessionKey&) = delete;
  SecretSessionKey& operator=(const SecretSessionKey&) = delete;

  // Our public value, big-endian, 128 bytes: what OpenSession sends.
  const Bytes& publicKey() const { return public_; }
  // Takes the service's public value (OpenSession's output); false when it
  // is not a valid one (then the session must not be used).
  bool agree(const Bytes& peer);

  // False when agree() has not succeeded or the data is malformed.
  bool encrypt(const std::string& plain, Bytes& iv, Bytes& cipher) const;
  bool decrypt(const Bytes& iv, const Bytes& cipher, std::string& plain) const;

 private:
  SecretSessionKey() = default;
  Bytes private_;  // the exponent, big-endian
  Bytes public_;
  Bytes key_;  // 16 bytes once agreed
};

}  // namespace vx
