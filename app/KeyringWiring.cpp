/*
 * Points the hub's keyring hooks at one SecretStore; each call is forwarded when made, so answers
 * reflect the store's state at that moment.
 */
#include "app/KeyringWiring.h"

#include "foundation/store/StoreSecrets.h"
#include "platform/SecretStore.h"

namespace vx {

// The lambdas capture secrets by reference, and hooks already set are overwritten.
void wireKeyring(UISchedulerHooks& hooks, SecretStore& secrets) {
  hooks.keyringRefused = [&secrets] { return secrets.wasRefused(); };
  hooks.keyringAsking = [&secrets] { return secrets.isAsking(); };
  hooks.refuseKeyringQuestions = [&secrets] { secrets.refuseQuestions(); };
  hooks.afterKeyringWrites = [&secrets](std::function<void()> done) {
    secrets.afterQueued(std::move(done));
  };
  hooks.waitForKeyring = [&secrets](const std::string& dbPath, std::chrono::milliseconds limit) {
    return StoreSecrets::waitForKeyring(secrets, dbPath, limit);
  };
}

}  // namespace vx
