// Connects the hub's keyring hooks (UISchedulerHooks::keyringRefused,
// refuseKeyringQuestions, afterKeyringWrites, waitForKeyring) to the SecretStore the store
// keeps its secrets in. `secrets` must outlive the hub.
#pragma once

#include "app/UIScheduler.h"

namespace vx {

class SecretStore;

void wireKeyring(UISchedulerHooks& hooks, SecretStore& secrets);

}  // namespace vx
