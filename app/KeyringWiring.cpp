#include "app/KeyringWiring.h"

#include "platform/SecretStore.h"

namespace vx {

void wireKeyring(UISchedulerHooks& hooks, SecretStore& secrets) {
  hooks.keyringRefused = [&secrets] { return secrets.wasRefused(); };
  hooks.keyringAsking = [&secrets] { return secrets.isAsking(); };
  hooks.refuseKeyringQuestions = [&secrets] { secrets.refuseQuestions(); };
  hooks.afterKeyringWrites = [&secrets](std::function<void()> done) {
    secrets.afterQueued(std::move(done));
  };
}

}  // namespace vx
