// Keeps the store's secrets (the access and refresh tokens, each account's
// proxy password) in the Secret Service, scoped to one database file.
//
// Every secret names the account it was written for (the "user" attribute)
// and is read only for that account: a token left behind by one account
// never signs in another. Items without it (written by older versions) are
// read for nobody and removed by dropTokensOfOtherAccounts(); the account
// they belonged to signs in again once.
//
// Nothing here waits for the Secret Service on the caller's thread once the
// secrets are loaded: a value put is kept in memory at once (reads see it
// from then on) and written to the keyring on the SecretStore's worker, in
// the order of the puts; that write may wait, without a limit, for the
// keyring's question (create or unlock). loadAll() reads every secret of
// this database into memory on that worker; while it runs and after it, a
// read is answered from memory alone. (Without loadAll, a read that finds
// nothing in memory asks the service and waits: fine for tools and tests,
// not for a thread that draws windows.)
//
// When no Secret Service answers, or it does not take a value (its question
// was dismissed, the keyring stays locked), the value stays in memory only
// (SecretStore::remember): it is never written to the database, so with
// the process-wide SecretStore it is gone when the process ends and the
// user signs in again at the next start. A dismissed question is not asked
// again in this run. One warning is logged per store, never with the secret.
// Threading: any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vx {

class SecretStore;

class StoreSecrets {
 public:
  StoreSecrets(SecretStore& store, std::string dbPath);

  // True for the global keys whose values are secrets.
  static bool isSecretGlobalKey(const std::string& key);

  // Keeps `value` (an empty one clears it) for `account` (the signed-in
  // user's identifier, "0" for nobody) in the Secret Service, else in memory
  // for this run; the database holds the empty text either way.
  void putGlobal(const std::string& key, const std::string& value, const std::string& account);
  std::optional<std::string> getGlobal(const std::string& key, const std::string& account);
  // Removes this database's tokens kept for any account but `account`, and
  // those kept for no account, from memory at once and from the Secret
  // Service on its worker, behind the calls queued before (no question is
  // put for it while the user refuses them). Account "0" (nobody signed
  // in) keeps none. Proxy passwords stay: each account keeps its own.
  void dropTokensOfOtherAccounts(const std::string& account);
  void putProxyPassword(int64_t userID, const std::string& password);
  std::optional<std::string> getProxyPassword(int64_t userID);
  void clearProxyPassword(int64_t userID);

  // Reads this database's secrets from the Secret Service into memory on
  // the SecretStore's worker (after the writes queued before), then runs
  // `done` there. A value put meanwhile wins over the one read. Later calls
  // only run `done` once the first load has ended.
  void loadAll(std::function<void()> done);

  // Whether a signed-in account's tokens of the database at `dbPath` were
  // last kept in the Secret Service: recorded beside the database (the
  // file dbPath + ".keyring", which holds no secret) when the keyring took
  // them or loadAll() found them there, and removed when they are cleared
  // (a log-out), a sign-in's tokens were not kept in a keyring (refused, or
  // none answered), or a start found nobody signed in. A machine without a
  // Secret Service never has it.
  static bool tokensKeptInKeyring(const std::string& dbPath);
  // When tokensKeptInKeyring(dbPath), queues on `store`'s worker a wait of
  // up to `limit` for a Secret Service to appear on the bus (see
  // SecretStore::waitForServiceLater; none when one is there): the calls
  // queued after it (loadAll, a log-out's removal) run once it ended.
  // Otherwise nothing is queued. Returns whether it queued the wait; never
  // waits itself.
  static bool waitForKeyring(SecretStore& store, const std::string& dbPath,
                             std::chrono::milliseconds limit);

 private:
  struct State;
  void put(const std::string& setting, const std::string& user, const std::string& value);
  std::optional<std::string> get(const std::string& setting, const std::string& user);
  SecretStore& store_;
  std::shared_ptr<State> state_;
};

}  // namespace vx
