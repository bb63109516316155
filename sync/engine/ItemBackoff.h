// How long each item that keeps failing waits before it is tried again.
//
// An item is one change on one side (a file to fetch, a folder to create),
// named by a key that also holds what the item looked like when it failed
// (version, size, times): a change of the item gives a new key, so the wait
// ends with the change (takeChange() forgets the waits of its old looks). Each failure of the same
// key doubles its wait, from kFirstItemBackoff up to kMaxItemBackoff; a success forgets the key.
//
// A failed item is dropped from its batch and made again by a later pass.
// The engine asks takeDue() on every idle check; it names the looks that
// make the items whose wait is over again (the local scan for changes made
// here, the pull of the spaces for changes made on the service, the pull
// of the team-space list for team-space changes), and the engine runs
// those, not a full pass. Items whose waits end close together are tried in
// one pass: when one is due, those due within an eighth of their own wait
// come along, so a hundred items that fail together keep being tried
// together instead of one pass each.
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

// The looks of the sync manager that make a task again, as bits.
enum PassSide : uint8_t {
  kPassLocal = 1,   // the local scans
  kPassServer = 2,  // the pull of every watched space
  kPassGroups = 4,  // the pull of the team-space list
};

// The first and the longest wait of an item, doubling from one to the other.
struct ItemBackoffPace {
  std::chrono::milliseconds first = kFirstItemBackoff;
  std::chrono::milliseconds longest = kMaxItemBackoff;
};

class ItemBackoff {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The key of the item `task` works on; empty for a task that names no item
  // (it never waits).
  static std::string keyOf(const BaseTask& task);
  // The looks that make a task of `taskType` (PassSide bits).
  static uint8_t passSidesOf(int32_t taskType);
  // The item `key` names, without what it looked like: a file's or
  // folder's look (the line after its path) is left out.
  static std::string itemOf(const std::string& key);
  // The file a transfer task brings to the other side, as the task has it
  // now (the version for a download, the local size and times for an
  // upload); the task's file record for other file tasks; null for the rest.
  static const QVFileInfo* transferredFile(const BaseTask& task);

  // Counts a failure of `key` at `now`; returns how many it has had so far
  // (1 for the first) and sets its wait. With `firstIsFree` (a cancel,
  // which a pass may resolve) the first failure sets no wait and the waits
  // start with the second. `passSides`: the looks that make it again.
  // `pace`: the first and the longest wait (a refused item, whose every
  // try costs the service several answers, waits longer than one the
  // service failed once).
  using Pace = ItemBackoffPace;
  int32_t fail(const std::string& key, TimePoint now, bool firstIsFree = false,
               uint8_t passSides = kPassLocal | kPassServer | kPassGroups, Pace pace = {});
  // Forgets `key` (it went through).
  void succeed(const std::string& key);
  // Is `key` a new look of an item that failed under another look (the
  // item changed: an edit here, a new version on the service)? The waits
  // of its other looks end: they are forgotten. False for a key that
  // names no look, and when only `key` itself failed.
  bool takeChange(const std::string& key);
  // The wait of `key` ends now and it is owed a pass; its failures are
  // forgotten (what failed it is mended).
  void release(const std::string& key, TimePoint now);
  // `key` waits at least until `until`.
  void holdUntil(const std::string& key, TimePoint until);
  // Is `key` still waiting at `now`? A skipped item is remembered as owed a
  // pass (see takeDue()).
  bool isWaiting(const std::string& key, TimePoint now);
  // Once for every item whose wait ended by `now` and that is owed a pass:
  // the looks to run (PassSide bits), 0 when none is due. The items due
  // soon come along (see above). Items not failed for long are forgotten.
  uint8_t takeDue(TimePoint now);
  // Does any item wait, or is any owed a pass?
  bool hasPending() const;
  // The wait after `failures` failures (none after 0).
  static std::chrono::milliseconds delayAfter(int32_t failures);
  // The same at `pace`.
  static std::chrono::milliseconds delayAfter(int32_t failures, Pace pace);

 private:
  struct Entry {
    int32_t failures = 0;
    TimePoint notBefore{};
    std::chrono::milliseconds wait{0};
    uint8_t passSides = 0;
    bool owedPass = false;
  };
  std::map<std::string, Entry> entries_;
};

}  // namespace vx
