/*
 * Stores access and refresh tokens and web sign-in codes as SHA-256 digests, so a token's clear
 * text leaves only through a return value or the caller's pair and is later found again by hashing
 * it. Issuing writes an access row and a refresh row between BEGIN and COMMIT. Refreshing runs the
 * check, the revocation and the new issue under one hold of the database lock; since check and
 * issue lock again inside it, that lock must be recursive. Expiry times are absolute milliseconds
 * from the service clock, while lifetimes are in seconds.
 */
#include "localservice/TokenStore.h"

#include "localservice/Crypto.h"

namespace movari::local {

namespace {

bool insertToken(Database& db, const std::string& token, TokenKind kind, int64_t accountID,
                 const std::string& clientID, const std::string& scope, int64_t nowMs,
                 int64_t lifetimeSeconds) {
  Statement s(db,
              "INSERT INTO tokens(digest, kind, account_id, client_id, scope, issued_ms, "
              "expires_ms) VALUES(?,?,?,?,?,?,?)");
  s.bind(1, crypto::sha256Hex(token))
      .bind(2, static_cast<int64_t>(kind))
      .bind(3, accountID)
      .bind(4, clientID)
      .bind(5, scope)
      .bind(6, nowMs)
      .bind(7, nowMs + lifetimeSeconds * 1000);
  return s.run();
}

}  // namespace

TokenPair TokenStore::issue(int64_t accountID, const std::string& clientID,
                            const std::string& scope) {
  TokenPair pair;
  pair.accessToken = crypto::randomHex(32);
  pair.refreshToken = crypto::randomHex(32);
  pair.expiresIn = accessLifetime_;
  auto guard = db_.lock();
  // One clock reading serves both rows, so the two tokens share the same issue time.
  const int64_t now = clock_.nowMs();
  db_.exec("BEGIN");
  insertToken(db_, pair.accessToken, TokenKind::Access, accountID, clientID, scope, now,
              accessLifetime_);
  insertToken(db_, pair.refreshToken, TokenKind::Refresh, accountID, clientID, scope, now,
              refreshLifetime_);
  db_.exec("COMMIT");
  return pair;
}

TokenCheck TokenStore::check(const std::string& token, TokenKind kind) const {
  TokenCheck out;
  // An empty token keeps the default state Missing, which callers can tell from Invalid, a token
  // with no matching row.
  if (token.empty()) return out;
  auto guard = db_.lock();
  // The kind is part of the lookup, so a refresh token offered as an access token is Invalid.
  Statement s(db_,
              "SELECT account_id, client_id, expires_ms, revoked FROM tokens WHERE digest = ? AND "
              "kind = ?");
  s.bind(1, crypto::sha256Hex(token)).bind(2, static_cast<int64_t>(kind));
  if (!s.step()) {
    out.state = TokenState::Invalid;
    return out;
  }
  out.accountID = s.int64(0);
  out.clientID = s.text(1);
  // Revocation is tested first: a token both revoked and past its time reports Revoked.
  if (s.int64(3) != 0) {
    out.state = TokenState::Revoked;
  } else if (s.int64(2) <= clock_.nowMs()) {
    out.state = TokenState::Expired;
  } else {
    out.state = TokenState::Valid;
  }
  return out;
}

TokenState TokenStore::refresh(const std::string& refreshToken, const std::string& clientID,
                               TokenPair& pair) {
  auto guard = db_.lock();
  const TokenCheck c = check(refreshToken, TokenKind::Refresh);
  if (c.state != TokenState::Valid) return c.state;
  // A refresh token works only for the client it was issued to.
  if (c.clientID != clientID) return TokenState::Invalid;
  // The new pair inherits the old token's scope, which check does not return.
  std::string scope;
  {
    Statement s(db_, "SELECT scope FROM tokens WHERE digest = ?");
    s.bind(1, crypto::sha256Hex(refreshToken));
    if (s.step()) scope = s.text(0);
  }
  Statement revoke(db_, "UPDATE tokens SET revoked = 1 WHERE digest = ?");
  revoke.bind(1, crypto::sha256Hex(refreshToken));
  revoke.run();
  pair = issue(c.accountID, clientID, scope);
  return TokenState::Valid;
}

int TokenStore::expire(int64_t accountID, TokenKind kind) {
  auto guard = db_.lock();
  // With now = 5000, a row expiring at 5000 or later moves to 4999, which check reports as
  // Expired; rows already at 4999 or earlier stay as they are and are not counted.
  Statement s(db_,
              "UPDATE tokens SET expires_ms = ? WHERE account_id = ? AND kind = ? AND revoked = 0 "
              "AND expires_ms > ?");
  const int64_t now = clock_.nowMs();
  s.bind(1, now - 1).bind(2, accountID).bind(3, static_cast<int64_t>(kind)).bind(4, now - 1);
  return s.run() ? s.changes() : 0;
}

int TokenStore::revokeAll(int64_t accountID) {
  auto guard = db_.lock();
  // Covers both kinds; the revoked = 0 condition limits the count to rows changed by this call.
  Statement s(db_, "UPDATE tokens SET revoked = 1 WHERE account_id = ? AND revoked = 0");
  s.bind(1, accountID);
  return s.run() ? s.changes() : 0;
}

std::string TokenStore::issueCode(int64_t accountID) {
  const std::string code = crypto::randomHex(16);
  auto guard = db_.lock();
  Statement s(db_, "INSERT INTO auth_codes(digest, account_id, expires_ms) VALUES(?,?,?)");
  s.bind(1, crypto::sha256Hex(code)).bind(2, accountID).bind(3, clock_.nowMs() + 300 * 1000);
  s.run();
  return code;
}

}  // namespace movari::local
