// For tests that change the process environment or remove a store's folder
// while a SecretStore's worker may still be busy with calls a store queued
// (a sign-in's token write, the ".keyring" mark beside the store): waiting
// for those calls first keeps the worker's getenv (GLib asks for the locale
// when it first connects to the bus) from racing a setenv here, and keeps
// the mark from being written into a folder already being removed.
#pragma once

#include <chrono>
#include <future>
#include <memory>

#include "platform/SecretStore.h"

namespace vx::test {

// Waits until every call queued on `store` before this one has ended, at
// most `limit`. False when they had not ended by then.
inline bool waitForQueuedKeyringCalls(SecretStore& store = SecretStore::shared(),
                                      std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> done = ended->get_future();
  store.afterQueued([ended] { ended->set_value(); });
  return done.wait_for(limit) == std::future_status::ready;
}

}  // namespace vx::test
