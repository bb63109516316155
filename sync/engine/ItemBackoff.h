// How long each item that keeps failing waits before it is tried again.
//
// An item is one change on one side (a file to fetch, a folder to create),
// named by a key that also holds what the item looked like when it failed
// (version, size, times): a change of the item gives a new key, so the wait
// ends with the change. Each failure of the same key doubles its wait, from
// kFirstItemBackoff up to kMaxItemBackoff; a success forgets the key.
//
// A failed item is dropped from its batch and made again by a later pass;
// the engine asks takeDue() on every idle check and runs a full pass when an
// item's wait is over, so an item is retried within its wait and the items
// around it never wait for it.
//
// Threading: not thread-safe; the task processor keeps it on the sync
// manager's queue. In memory only: a restart of the program starts afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "sync/tasks/BaseTask.h"

namespace vx {

inline constexpr std::chrono::milliseconds kFirstItemBackoff{1000};
inline constexpr std::chrono::milliseconds kMaxItemBackoff{60000};

class ItemBackoff {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The key of the item `task` works on; empty for a task that names no item
  // (it never waits).
  static std::string keyOf(const BaseTask& task);

  // Counts a failure of `key` at `now`; returns how many it has had so far
  // (1 for the first) and sets its wait. With `firstIsFree` (a refusal,
  // which a pass may resolve) the first failure sets no wait and the waits
  // start with the second.
  int32_t fail(const std::string& key, TimePoint now, bool firstIsFree = false);
  // Forgets `key` (it went through).
  void succeed(const std::string& key);
  // Is `key` still waiting at `now`? A skipped item is remembered as owed a
  // pass (see takeDue()).
  bool isWaiting(const std::string& key, TimePoint now);
  // True once for every item whose wait ended by `now` and that is owed a
  // pass: the caller runs one. Items not failed for long are forgotten here.
  bool takeDue(TimePoint now);
  // Does any item wait, or is any owed a pass?
  bool hasPending() const;
  // The wait after `failures` failures (none after 0).
  static std::chrono::milliseconds delayAfter(int32_t failures);

 private:
  struct Entry {
    int32_t failures = 0;
    TimePoint notBefore{};
    bool owedPass = false;
  };
  std::map<std::string, Entry> entries_;
};

}  // namespace vx
