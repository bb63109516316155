// Records when the file-system watcher last reported a change below the
// watched folders. It does no syncing: the sync manager's check asks it
// through isModified(), which compares and moves one of the check's stamps.
//
// Stamps come from ChangeStamps (monotonic, strictly increasing): an event
// stamped in the same millisecond as a query is still reported by the next
// query, and stepping the wall clock back hides nothing. The record starts
// at the listener's creation and survives stop and start, so a check whose
// stamp was reset to 0 always scans once.
//
// The watcher is made through a factory (the engine passes
// inotifyWatcherFactory(); a factory may give null, e.g. where no watcher is
// available, and the listener then only answers queries). Watchers are
// started and stopped on the listener's own serial queue, in call order, so
// setting up a large tree never holds up the caller.
//
// Links to folders below the watched paths are watched where the scans
// followed them (followLinks()): what the scan follows, the watcher
// watches, so a change behind a link is seen as fast as one elsewhere. A
// watcher started later is given the links last named.
//
// Threading: every public call from any thread. The watcher's callback runs
// on the watcher's thread and only takes the stamp lock. The destructor
// stops the watcher and waits for the control queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/DiskIdentity.h"
#include "foundation/dispatch/SerialQueue.h"
#include "sync/engine/ChangeStamps.h"

namespace vx {

class Clock;
class FileEventWatcher;

class LocalDiffListener {
 public:
  // Makes and starts a watcher on `paths` skipping `excluded`, calling
  // `onChange` per batch of events; null when none could be started.
  using WatcherFactory = std::function<std::shared_ptr<FileEventWatcher>(
      const std::vector<std::string>& paths, const std::vector<std::string>& excluded,
      std::function<void()> onChange)>;

  LocalDiffListener(Clock& clock, WatcherFactory factory);
  ~LocalDiffListener();
  LocalDiffListener(const LocalDiffListener&) = delete;
  LocalDiffListener& operator=(const LocalDiffListener&) = delete;

  // The platform's recursive inotify watcher; its messages go to the log.
  static WatcherFactory inotifyWatcherFactory();

  // Replaces the watcher with one on `paths` (skipping `excludePaths`).
  void startListen(const std::vector<std::string>& paths,
                   const std::vector<std::string>& excludePaths);
  // Stops the watcher (the record stays).
  void stopListen();
  // The links to folders the scans followed, each one's path (ending in
  // "/" or not) and the identity of the folder it led to (see
  // LocalScanResult::linkTargets): the watcher follows each while it leads
  // to that folder. The same links as last time change nothing.
  void followLinks(std::vector<std::pair<std::string, DiskIdentity>> links);
  // Waits until the starts and stops asked for so far have taken effect.
  void flush();

  // stamp := now; true when a change was recorded after the old stamp.
  bool isModified(int64_t& stamp);

  // The watcher's callback: records a change now.
  void fileEventsHappened();

  std::vector<std::string> paths() const;
  std::vector<std::string> excludePaths() const;
  // True while a watcher runs.
  bool isWatching() const;
  // True while the watcher cannot see every folder (watch limit reached or
  // no inotify instance) and stands in with a periodic rescan.
  bool isInFallback() const;

 private:
  WatcherFactory factory_;

  mutable std::mutex stampMutex_;  // guards the two below
  ChangeStamps stamps_;
  int64_t lastModifyTime_ = 0;

  // Hands the links last named to `watcher`.
  void giveLinks(FileEventWatcher& watcher,
                 const std::vector<std::pair<std::string, DiskIdentity>>& links);

  mutable std::mutex watcherMutex_;  // guards the four below
  std::vector<std::string> paths_;
  std::vector<std::string> excludePaths_;
  std::shared_ptr<FileEventWatcher> watcher_;
  std::vector<std::pair<std::string, DiskIdentity>> links_;  // sorted by path

  // Declared last: destroyed first, so no start or stop runs on a
  // half-destroyed listener.
  SerialQueue controlQueue_;
};

}  // namespace vx
