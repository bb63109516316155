/*
 * Wraps OpenSSL calls so that callers pass and receive std::string, used as a byte container as
 * well as for text. The hex results, random or digest, all go through toHex(), while
 * hashPassword() and randomBytes() return raw bytes. The functions share no mutable state of their
 * own.
 */
#include "localservice/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>

namespace movari::local::crypto {

namespace {
// The count is not part of what hashPassword() returns, so changing it makes every hash stored
// earlier fail to match.
constexpr int kPasswordIterations = 100000;
}

std::string randomBytes(size_t bytes) {
  std::string out(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(bytes)) != 1) {
    // No entropy means no safe token can be made; serving on is not an option.
    std::abort();
  }
  return out;
}

// The high four bits come first, so the byte 0x2F becomes "2f" and the text is twice as long as
// the input.
static std::string toHex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

std::string randomHex(size_t bytes) {
  const std::string raw = randomBytes(bytes);
  // The argument counts bytes, not characters: randomHex(16) gives 32 characters.
  return toHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string sha256Hex(const std::string& text) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
  return toHex(md, sizeof md);
}

std::string hmacSha256Hex(const std::string& key, const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), md, &length);
  // HMAC sets length to the digest size, 32 for SHA-256, so only that part of the larger buffer is
  // converted.
  return toHex(md, length);
}

std::string hashPassword(const std::string& password, const std::string& salt) {
  std::string out(32, '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), kPasswordIterations, EVP_sha256(),
                    static_cast<int>(out.size()), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

bool constantTimeEquals(const std::string& a, const std::string& b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths have to be
  // answered first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64Encode(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. Five bytes need 4 * 2 + 1 = 9, and the resize to the returned 8 drops
  // the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace movari::local::crypto
