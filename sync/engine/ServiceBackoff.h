// One wait per kind of request when the service itself is in trouble.
//
// A task that the service fails (9000, a 5xx, a reply it cannot read) makes
// its item wait (ItemBackoff). When such failures hit more than one item of
// one kind since that kind last succeeded, it is the service that is in
// trouble, not the items: the kind waits as a whole, and every task of the
// kind is set aside unrun while it waits, so the requests to a failing
// service stay bounded whatever the number of waiting items. The kinds:
//
//   Upload    file contents going up: the announcement, the chunk list and
//             sends, the commit (new and modified files)
//   Download  file contents coming down: the chunk list and reads, the
//             lookups around them (new and modified files)
//   Command   one request each: folder creation, moves, renames and
//             deletions on the service, team-space changes, and the lookups
//             of the local folder tasks
//   None      the local moves, renames and deletions another device made;
//             they ask the service nothing and are never held
//
// What the service still answers keeps moving: a wait of one kind holds no
// other kind, and pulls and scans are not tasks. The wait starts at
// kFirstItemBackoff and doubles with each further failure after it ended (a
// failure while it runs belongs to the same wait), up to kMaxItemBackoff;
// any success of the kind ends it. Once it ended, the tasks of the kind run
// one at a time until one of them succeeds, so a service still in trouble
// gets one try per wait. Items that failed while the kind waited are handed
// back on that success: the service failed them, not they it.
//
// A refusal is weighed the same way: the service answered, but refused the
// chunks of a transfer again and again (-78, -79 after the transfer's own
// few tries). Refused for more than one item of a kind, it is the service
// that refuses that step, not the items, and the kind waits once as for
// trouble, not each item in turn. While a wait of uploads holds refusals
// only (no trouble since the kind's last success), only their chunk sends
// wait: uploads still run up to their first chunk (a new file is announced,
// its chunk rows kept) and stop there with what they did kept
// (holdsSendsOnly()); the service's try after the wait is the one upload
// that sends. A success that sent nothing (the service already held every
// chunk) says nothing of the sends and does not end such a wait.
//
// Tasks set aside by a wait are owed a pass; takeDue() names the looks
// (see ItemBackoff::PassSide) that make them again once the wait is over,
// one pass for all of them.
//
// Threading: not thread-safe; the task processor keeps it on the sync
// manager's queue. In memory only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vx {

enum class RequestKind : uint8_t { None = 0, Upload = 1, Download = 2, Command = 3 };

class ServiceBackoff {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The kind of request a task of `taskType` sends.
  static RequestKind kindOf(int32_t taskType);

  // The service failed item `key` of `kind` at `now` (`refusal`: it
  // refused the item's chunks; else it was in trouble). True when the kind
  // now waits as a whole (more than one item failed since its last
  // success).
  bool fail(RequestKind kind, const std::string& key, TimePoint now, bool refusal = false);
  // A request of `kind` went through: its wait ends. Returns the items that
  // failed while the kind waited (to be tried again now); empty when the
  // kind did not wait.
  std::vector<std::string> succeed(RequestKind kind);
  // Does `kind` still wait at `now`? A task set aside for it is owed a pass
  // by the looks in `passSides`.
  bool isWaiting(RequestKind kind, TimePoint now, uint8_t passSides);
  // Has `kind` waited since its last success? Its tasks then run one at a
  // time.
  bool inTrouble(RequestKind kind) const;
  // Does the wait of `kind` hold only its chunk sends (uploads refused,
  // never in trouble, since the last success)? Meaningful while it waits.
  bool holdsSendsOnly(RequestKind kind) const;
  // When the wait of `kind` ends (meaningful while inTrouble()).
  TimePoint waitEnds(RequestKind kind) const;
  // The looks owed a pass by the kinds whose wait ended by `now`, once.
  uint8_t takeDue(TimePoint now);
  // Does a kind still wait at `now`, or is one owed a pass?
  bool hasPending(TimePoint now) const;

 private:
  struct Wait {
    // Since the kind's last success: each item (its key's first line, the
    // kind, space and path) with the key of its latest failure. A transfer
    // that went on from kept rows has another look than its first try, but
    // it is still the one item.
    std::map<std::string, std::string> failedItems;
    int32_t failures = 0;  // waits so far; 0: not waiting
    bool trouble = false;  // a failure since the last success was trouble
    TimePoint notBefore{};
    uint8_t owedSides = 0;
  };
  Wait& waitOf(RequestKind kind) { return waits_[static_cast<size_t>(kind)]; }
  const Wait& waitOf(RequestKind kind) const { return waits_[static_cast<size_t>(kind)]; }

  std::array<Wait, 4> waits_{};
};

}  // namespace vx
