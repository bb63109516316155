/*
 * Keeps a numbered history of changes per space in the database and tells the running process
 * about them. record() runs inside the caller's transaction and assigns the version; publish()
 * follows after the commit, waking waiters and then calling listeners. The versions persist in the
 * database, while the notification count lives in memory, starts at 0 and covers all spaces
 * together. Where both mutexes are needed, listenerCall_ is taken before mutex_.
 */
#include "localservice/ChangeLog.h"

#include <chrono>

namespace movari::local {

const char* changeKindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::FolderCreated:
      return "folderCreated";
    case ChangeKind::FolderMoved:
      return "folderMoved";
    case ChangeKind::FolderRenamed:
      return "folderRenamed";
    case ChangeKind::FolderDeleted:
      return "folderDeleted";
    case ChangeKind::FileAdded:
      return "fileAdded";
    case ChangeKind::FileModified:
      return "fileModified";
    case ChangeKind::FileMoved:
      return "fileMoved";
    case ChangeKind::FileRenamed:
      return "fileRenamed";
    case ChangeKind::FileDeleted:
      return "fileDeleted";
  }
  // Reached for a number outside the enum, which changesSince can produce because it casts the
  // stored integer unchecked.
  return "unknown";
}

bool ChangeLog::createSchema() {
  return db_.exec(R"sql(
CREATE TABLE IF NOT EXISTS fs_changes(
  space_id INTEGER NOT NULL,
  version INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  object_id INTEGER NOT NULL,
  parent_id INTEGER NOT NULL,
  is_folder INTEGER NOT NULL,
  path TEXT NOT NULL,
  old_path TEXT NOT NULL,
  file_version INTEGER NOT NULL,
  time_ms INTEGER NOT NULL,
  PRIMARY KEY(space_id, version));
CREATE TABLE IF NOT EXISTS fs_change_versions(
  space_id INTEGER PRIMARY KEY,
  version INTEGER NOT NULL);
)sql");
}

// changeVersion locks the database again under this guard, so that lock has to be re-entrant.
ChangeEvent ChangeLog::record(ChangeEvent event) {
  auto guard = db_.lock();
  {
    // The first change of a space inserts version 1; the next one hits the conflict and makes it
    // 2.
    Statement up(db_,
                 "INSERT INTO fs_change_versions(space_id, version) VALUES(?, 1) "
                 "ON CONFLICT(space_id) DO UPDATE SET version = version + 1");
    up.bind(1, event.spaceID).run();
  }
  event.version = changeVersion(event.spaceID);
  Statement s(db_,
              "INSERT INTO fs_changes(space_id, version, kind, object_id, parent_id, is_folder, "
              "path, old_path, file_version, time_ms) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  s.bind(1, event.spaceID)
      .bind(2, event.version)
      .bind(3, static_cast<int64_t>(event.kind))
      .bind(4, event.objectID)
      .bind(5, event.parentID)
      .bind(6, static_cast<int64_t>(event.isFolder))
      .bind(7, event.path)
      .bind(8, event.oldPath)
      .bind(9, event.fileVersion)
      .bind(10, event.timeMs)
      .run();
  return event;
}

int64_t ChangeLog::changeVersion(int64_t spaceID) const {
  auto guard = db_.lock();
  Statement s(db_, "SELECT version FROM fs_change_versions WHERE space_id = ?");
  s.bind(1, spaceID);
  return s.step() ? s.int64(0) : 0;
}

// Version 0 returns the whole history; with 3 the first event returned is version 4.
std::vector<ChangeEvent> ChangeLog::changesSince(int64_t spaceID, int64_t version) const {
  auto guard = db_.lock();
  Statement s(db_,
              "SELECT version, kind, object_id, parent_id, is_folder, path, old_path, "
              "file_version, time_ms FROM fs_changes WHERE space_id = ? AND version > ? "
              "ORDER BY version");
  s.bind(1, spaceID).bind(2, version);
  std::vector<ChangeEvent> out;
  while (s.step()) {
    ChangeEvent e;
    e.spaceID = spaceID;
    e.version = s.int64(0);
    e.kind = static_cast<ChangeKind>(s.int64(1));
    e.objectID = s.int64(2);
    e.parentID = s.int64(3);
    e.isFolder = s.int64(4) != 0;
    e.path = s.text(5);
    e.oldPath = s.text(6);
    e.fileVersion = s.int64(7);
    e.timeMs = s.int64(8);
    out.push_back(std::move(e));
  }
  return out;
}

void ChangeLog::publish(const std::vector<ChangeEvent>& events) {
  if (events.empty()) return;
  {
    std::lock_guard lock(mutex_);
    count_ += events.size();
  }
  changed_.notify_all();
  // Held through all the calls, so publishers take turns and removeListener can wait for them to
  // end.
  std::lock_guard calling(listenerCall_);
  std::map<int, Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    // The calls use a copy, so mutex_ is free meanwhile and a listener may read
    // notificationCount(). One added during the calls first sees the next publish.
    listeners = listeners_;
  }
  for (const auto& e : events) {
    for (const auto& [id, fn] : listeners) fn(e);
  }
}

uint64_t ChangeLog::notificationCount() const {
  std::lock_guard lock(mutex_);
  return count_;
}

// The condition is tested before sleeping, so a change published since the caller read the count
// is not missed: with seen 5 and two events published, count_ is 7 and it returns true at once.
bool ChangeLog::waitForChange(uint64_t seen, int timeoutMs) {
  std::unique_lock lock(mutex_);
  const uint64_t wakeups = wakeups_;
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return count_ != seen || wakeups_ != wakeups; });
  return count_ != seen;
}

void ChangeLog::wakeAll() {
  {
    std::lock_guard lock(mutex_);
    // Waiters compare this counter with its value at their own start; a bare notify would send
    // them back to sleep.
    ++wakeups_;
  }
  changed_.notify_all();
}

int ChangeLog::addListener(Listener listener) {
  std::lock_guard lock(mutex_);
  const int id = nextListener_++;
  listeners_[id] = std::move(listener);
  return id;
}

void ChangeLog::removeListener(int id) {
  std::lock_guard calling(listenerCall_);
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

}  // namespace movari::local
