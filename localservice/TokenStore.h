// OAuth tokens and one-time web sign-in codes.
//
// Tokens are random 32-byte values in hex; only their SHA-256 digests are
// stored, so the database never holds a usable token. A refresh rotates the
// pair: the refresh token used is revoked and a new pair is issued; the old
// access token stays valid until it expires. Thread-safe: every operation is
// one unit under the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "localservice/Database.h"
#include "localservice/ServiceClock.h"

namespace movari::local {

enum class TokenKind { Access = 1, Refresh = 2 };

enum class TokenState { Valid, Missing, Invalid, Expired, Revoked };

struct TokenPair {
  std::string accessToken;
  std::string refreshToken;
  int64_t expiresIn = 0;  // seconds until the access token expires
};

struct TokenCheck {
  TokenState state = TokenState::Missing;
  int64_t accountID = 0;
  std::string clientID;
};

class TokenStore {
 public:
  TokenStore(Database& db, const ServiceClock& clock) : db_(db), clock_(clock) {}

  void setLifetimes(int64_t accessSeconds, int64_t refreshSeconds) {
    accessLifetime_ = accessSeconds;
    refreshLifetime_ = refreshSeconds;
  }

  TokenPair issue(int64_t accountID, const std::string& clientID, const std::string& scope);
  // State of a token of that kind; `accountID` and `clientID` are filled for
  // every known token, whatever its state.
  TokenCheck check(const std::string& token, TokenKind kind) const;
  // Refresh grant: the refresh token must be valid and belong to `clientID`.
  // On Valid the old refresh token is revoked and `pair` holds the new one.
  TokenState refresh(const std::string& refreshToken, const std::string& clientID, TokenPair& pair);

  int expire(int64_t accountID, TokenKind kind);
  int revokeAll(int64_t accountID);

  // One-time code for signing in to the web pages, valid for five minutes.
  std::string issueCode(int64_t accountID);

 private:
  Database& db_;
  const ServiceClock& clock_;
  int64_t accessLifetime_ = 24 * 3600;
  int64_t refreshLifetime_ = 30 * 24 * 3600;
};

}  // namespace movari::local
