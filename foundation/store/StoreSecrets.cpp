#include "foundation/store/StoreSecrets.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/base/Log.h"
#include "platform/SecretStore.h"

namespace vx {

namespace {

// Beside the database: the sign-in's tokens were kept in the keyring.
constexpr const char* kKeptMarkSuffix = ".keyring";

}  // namespace

// Shared with the callbacks that run on the SecretStore's worker, which may
// outlive this object.
struct StoreSecrets::State {
  explicit State(std::string path) : dbPath(std::move(path)), markPath(dbPath + kKeptMarkSuffix) {}
  const std::string dbPath;
  const std::string markPath;
  std::atomic<bool> warned{false};
  std::mutex mutex;
  enum class Load { None, Running, Done } load = Load::None;
  std::vector<std::function<void()>> waiting;  // loadAll callers while it runs
  std::set<SecretStore::Attributes> put;       // touched since the start
  std::set<SecretStore::Attributes> loaded;    // read by loadAll

  // The record of where the sign-in went; failures to write it only cost
  // the wait for a late keyring.
  void markTokensKept(bool kept) {
    std::error_code ec;
    if (!kept) {
      std::filesystem::remove(markPath, ec);
      return;
    }
    if (std::filesystem::exists(markPath, ec)) return;
    const int fd = ::open(markPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
  }

  void warnOnce() {
    if (!warned.exchange(true)) {
      VXLogInfo(
          "warning: no Secret Service keeps the sign-in (none answers, its keyring stays "
          "locked, or its question was dismissed): the tokens and the proxy password are kept "
          "in memory only, never in %@; the next start asks to sign in again",
          dbPath);
    }
  }
};

namespace {

// The attributes this store names its secrets by. A keyring may keep more
// on each item (password managers add a title, a path, an id, ...): those
// are not part of the secret's name.
SecretStore::Attributes ownAttributes(const SecretStore::Attributes& kept) {
  SecretStore::Attributes own;
  for (const char* key : {"database", "setting", "user"}) {
    auto found = kept.find(key);
    if (found != kept.end()) own.insert(*found);
  }
  return own;
}

// A token kept for a signed-in account.
bool isSignedInToken(const SecretStore::Attributes& attributes) {
  auto setting = attributes.find("setting");
  auto user = attributes.find("user");
  return setting != attributes.end() && StoreSecrets::isSecretGlobalKey(setting->second) &&
         user != attributes.end() && !user->second.empty() && user->second != "0";
}

}  // namespace

StoreSecrets::StoreSecrets(SecretStore& store, std::string dbPath)
    : store_(store), state_(std::make_shared<State>(std::move(dbPath))) {}

bool StoreSecrets::isSecretGlobalKey(const std::string& key) {
  return key == "accessToken" || key == "refreshToken";
}

void StoreSecrets::put(const std::string& setting, const std::string& user,
                       const std::string& value) {
  SecretStore::Attributes attributes{{"database", state_->dbPath}, {"setting", setting}};
  if (!user.empty()) attributes["user"] = user;
  {
    // Reads see the new value from now on, whatever the keyring does.
    std::lock_guard lock(state_->mutex);
    state_->put.insert(attributes);
    store_.remember(attributes, value);
  }
  if (value.empty()) {
    std::shared_ptr<State> state = state_;
    const bool token = isSecretGlobalKey(setting);
    store_.clearLater(attributes, [setting, state, token](SecretStore::Result r) {
      // Cleared tokens (a log-out) are not waited for at the next start,
      // even where the keyring could not be reached to remove them.
      if (token) state->markTokensKept(false);
      // Unavailable: no keyring answers, or the process is ending (when the
      // log may be gone already); nothing to tell then.
      if (r != SecretStore::Result::Refused && r != SecretStore::Result::Failed) return;
      // Never silently: a later start that finds it with nobody signed in
      // removes it (see UIScheduler).
      VXLogError(
          "warning: the %@ could not be removed from the Secret Service (its keyring stayed "
          "locked or refused); it is removed at a later start that can open the keyring",
          setting);
    });
    return;
  }
  SecretStore& store = store_;
  std::shared_ptr<State> state = state_;
  // A signed-in account's tokens: where they went is recorded.
  const bool signedInToken = isSecretGlobalKey(setting) && !user.empty() && user != "0";
  store_.storeLater(attributes, "VexaDrive " + setting, value,
                    [&store, state, attributes, setting, signedInToken](SecretStore::Result r) {
                      const bool ending =
                          r == SecretStore::Result::Unavailable && store.isShuttingDown();
                      // A sign-in no keyring kept (none answers, or it
                      // refused) is not waited for by the next start, whose
                      // wait could only find an older one. The record stays
                      // as it was when the process ends before the write.
                      if (signedInToken && !ending)
                        state->markTokensKept(r == SecretStore::Result::Ok);
                      if (r == SecretStore::Result::Ok) return;
                      // The process is ending (the log may be gone already):
                      // what was not written is lost with it, as said above.
                      if (ending) return;
                      if (r == SecretStore::Result::Failed)
                        VXLogError("warning: the Secret Service refused the %@", setting);
                      // An older value there would come back at the next start:
                      // it goes, now, before any later write (no new question
                      // after a dismissed one).
                      if (r != SecretStore::Result::Unavailable) (void)store.clear(attributes);
                      // Never in the database in the clear: this run keeps it.
                      state->warnOnce();
                    });
}

std::optional<std::string> StoreSecrets::get(const std::string& setting, const std::string& user) {
  SecretStore::Attributes attributes{{"database", state_->dbPath}, {"setting", setting}};
  if (!user.empty()) attributes["user"] = user;
  std::string secret;
  if (store_.recall(attributes, secret)) return secret;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->load != State::Load::None) return std::nullopt;
    // A value put and cleared since is not read back from the keyring.
    if (state_->put.count(attributes) != 0) return std::nullopt;
  }
  if (store_.lookup(attributes, secret) == SecretStore::Result::Ok) return secret;
  return std::nullopt;
}

void StoreSecrets::loadAll(std::function<void()> done) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->load == State::Load::Running) {
      state_->waiting.push_back(std::move(done));
      return;
    }
    if (state_->load == State::Load::None) {
      state_->load = State::Load::Running;
      state_->waiting.push_back(std::move(done));
      done = nullptr;
    }
  }
  if (done) {
    done();
    return;
  }
  SecretStore& store = store_;
  std::shared_ptr<State> state = state_;
  store_.lookupAllLater({{"database", state_->dbPath}},
                        [&store, state](SecretStore::Result r, SecretStore::Secrets found) {
                          std::vector<std::function<void()>> waiting;
                          {
                            std::lock_guard lock(state->mutex);
                            for (const auto& [kept, value] : found) {
                              const SecretStore::Attributes attributes = ownAttributes(kept);
                              if (isSignedInToken(attributes)) state->markTokensKept(true);
                              state->loaded.insert(attributes);
                              if (state->put.count(attributes) == 0)
                                store.remember(attributes, value);
                            }
                            state->load = State::Load::Done;
                            waiting.swap(state->waiting);
                          }
                          if (r == SecretStore::Result::Refused) state->warnOnce();
                          for (auto& callback : waiting)
                            if (callback) callback();
                        });
}

void StoreSecrets::putGlobal(const std::string& key, const std::string& value,
                             const std::string& account) {
  put(key, account, value);
}

std::optional<std::string> StoreSecrets::getGlobal(const std::string& key,
                                                   const std::string& account) {
  return get(key, account);
}

void StoreSecrets::dropTokensOfOtherAccounts(const std::string& account) {
  auto other = [account](const SecretStore::Attributes& attributes) {
    auto setting = attributes.find("setting");
    if (setting == attributes.end() || !isSecretGlobalKey(setting->second)) return false;
    auto user = attributes.find("user");
    return account == "0" || user == attributes.end() || user->second != account;
  };
  // Nobody is signed in: a later start has no sign-in to wait for.
  if (account == "0") state_->markTokensKept(false);
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& attributes : state_->loaded)
      if (other(attributes) && state_->put.count(attributes) == 0) store_.remember(attributes, "");
  }
  store_.clearWhereLater({{"database", state_->dbPath}}, other, [](SecretStore::Result r) {
    if (r != SecretStore::Result::Refused && r != SecretStore::Result::Failed) return;
    VXLogError(
        "warning: tokens another account left in the Secret Service could not be removed (its "
        "keyring stayed locked or refused); they are never read, and a later start removes them");
  });
}

void StoreSecrets::putProxyPassword(int64_t userID, const std::string& password) {
  put("proxyPassword", std::to_string(userID), password);
}

std::optional<std::string> StoreSecrets::getProxyPassword(int64_t userID) {
  return get("proxyPassword", std::to_string(userID));
}

void StoreSecrets::clearProxyPassword(int64_t userID) {
  put("proxyPassword", std::to_string(userID), "");
}

bool StoreSecrets::tokensKeptInKeyring(const std::string& dbPath) {
  std::error_code ec;
  return std::filesystem::exists(dbPath + kKeptMarkSuffix, ec);
}

bool StoreSecrets::waitForKeyring(SecretStore& store, const std::string& dbPath,
                                  std::chrono::milliseconds limit) {
  if (!tokensKeptInKeyring(dbPath)) return false;
  store.waitForServiceLater(limit, [dbPath, &store](bool there) {
    // At the end of the process the log may be gone already.
    if (!there && !store.isShuttingDown())
      VXLogInfo("no Secret Service appeared in time for the sign-in of %@; going on without it",
                dbPath);
  });
  return true;
}

}  // namespace vx
