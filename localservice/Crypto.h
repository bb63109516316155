// Small OpenSSL helpers: random tokens, digests, password hashing, Base64.
#pragma once

#include <string>

namespace movari::local::crypto {

// `bytes` random bytes from the OpenSSL generator, as lower-case hex.
std::string randomHex(size_t bytes);
// Random bytes, raw.
std::string randomBytes(size_t bytes);
// SHA-256 of the text, as lower-case hex (how tokens are stored).
std::string sha256Hex(const std::string& text);
// HMAC-SHA256 of the text under the key, as lower-case hex.
std::string hmacSha256Hex(const std::string& key, const std::string& text);
// PBKDF2-HMAC-SHA256 of the password with the salt (32 raw bytes out).
std::string hashPassword(const std::string& password, const std::string& salt);
// Compares without an early exit, so timing does not tell how much matched.
bool constantTimeEquals(const std::string& a, const std::string& b);
// Standard Base64 with padding.
std::string base64Encode(const std::string& bytes);

}  // namespace movari::local::crypto
