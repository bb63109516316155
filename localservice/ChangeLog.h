// The change history of the spaces, for the push channel.
//
// Every change of a space's tree (a folder or file created, committed, moved,
// renamed or deleted) bumps
// the space's change version by one and is kept as one ChangeEvent row in
// the table fs_changes, under the same transaction as the change itself.
// Versions start at 1 for the first change of a space; 0 means "nothing yet".
//
// How the push channel uses it:
//   - changeVersion(space) is the space's current version;
//   - changesSince(space, v) lists the events with version > v, oldest first;
//   - waitForChange(seen, timeout) blocks until any change was published
//     after the caller read notificationCount() == seen (or the timeout, or
//     wakeAll()); it returns whether something changed;
//   - addListener(fn) calls fn(event) for every published event, on the
//     thread that made the change, after the change is committed and without
//     any store lock held; fn must be quick and must not call back into a
//     store that changes things. removeListener(id) withdraws it (waits for
//     running listener calls to end, so a listener must not call it).
//
// Thread-safe. record() must be called by the file store inside its open
// transaction (it takes no lock of its own for the database); publish() after
// that transaction committed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "localservice/Database.h"

namespace movari::local {

enum class ChangeKind {
  FolderCreated = 1,
  FolderMoved = 2,
  FolderRenamed = 3,
  FolderDeleted = 4,
  FileAdded = 5,     // first committed version of a file
  FileModified = 6,  // a later committed version
  FileMoved = 7,
  FileRenamed = 8,
  FileDeleted = 9,
};

const char* changeKindName(ChangeKind kind);

struct ChangeEvent {
  int64_t spaceID = 0;
  int64_t version = 0;  // the space's change version after this change
  ChangeKind kind = ChangeKind::FolderCreated;
  int64_t objectID = 0;  // folder or file identifier
  int64_t parentID = 0;  // the folder holding the object after the change (0: space root)
  bool isFolder = false;
  std::string path{};       // path inside the space after the change ("/a/b/" for folders)
  std::string oldPath{};    // before a move, rename or delete; empty otherwise
  int64_t fileVersion = 0;  // committed file version for FileAdded / FileModified
  int64_t timeMs = 0;
};

class ChangeLog {
 public:
  using Listener = std::function<void(const ChangeEvent&)>;

  explicit ChangeLog(Database& db) : db_(db) {}
  ChangeLog(const ChangeLog&) = delete;
  ChangeLog& operator=(const ChangeLog&) = delete;

  // Creates the table (called by the file store's schema set-up).
  bool createSchema();

  // Inside the caller's transaction: bumps the space's version, stores the
  // event and returns it with its version filled in.
  ChangeEvent record(ChangeEvent event);
  // After the transaction committed: wakes waiters and calls the listeners.
  void publish(const std::vector<ChangeEvent>& events);

  int64_t changeVersion(int64_t spaceID) const;
  std::vector<ChangeEvent> changesSince(int64_t spaceID, int64_t version) const;

  uint64_t notificationCount() const;
  bool waitForChange(uint64_t seen, int timeoutMs);
  // Ends every current wait (they return false unless something changed).
  void wakeAll();

  int addListener(Listener listener);
  void removeListener(int id);

 private:
  Database& db_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t count_ = 0;
  uint64_t wakeups_ = 0;
  int nextListener_ = 1;
  std::map<int, Listener> listeners_;
  std::mutex listenerCall_;  // held while listeners run; removeListener waits on it
};

}  // namespace movari::local
