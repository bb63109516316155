/*
 * Turns watcher events into one stamp that callers poll. Starts and stops run as blocks on
 * controlQueue_ and swap the watcher there, so isWatching() may still give the old answer right
 * after startListen() returns, until flush() comes back. The watcher's callback touches only the
 * stamp, under a lock apart from the one for the watcher, its paths and links.
 */
#include "sync/engine/LocalDiffListener.h"

#include "foundation/base/Log.h"

namespace vx {

LocalDiffListener::LocalDiffListener(Clock& clock, WatcherFactory factory)
    : factory_(std::move(factory)),
      stamps_(clock),
      controlQueue_("com.movari.localDiffListener", clock) {
  std::lock_guard lock(stampMutex_);
  lastModifyTime_ = stamps_.next();
}

LocalDiffListener::~LocalDiffListener() {
  // Comes first, so that no queued start can put a new watcher in place after the old one is taken
  // out below.
  controlQueue_.shutdown();
  std::shared_ptr<FileEventWatcher> watcher;
  {
    std::lock_guard lock(watcherMutex_);
    watcher = std::move(watcher_);
  }
  // Stops and joins the watcher's thread; its callback takes only the
  // stamp lock, which is free here.
  watcher.reset();
}

void LocalDiffListener::startListen(const std::vector<std::string>& paths,
                                    const std::vector<std::string>& excludePaths) {
  controlQueue_.async([this, paths, excludePaths] {
    std::shared_ptr<FileEventWatcher> old;
    {
      std::lock_guard lock(watcherMutex_);
      paths_ = paths;
      excludePaths_ = excludePaths;
      // Only moved out here and ended after the lock is released, so paths() and isWatching() need
      // not wait for its thread to finish.
      old = std::move(watcher_);
    }
    old.reset();  // the previous watcher ends before the new one starts
    std::shared_ptr<FileEventWatcher> watcher;
    if (factory_) watcher = factory_(paths, excludePaths, [this] { fileEventsHappened(); });
    if (!watcher)
      VXLogError("no file-system watcher runs; local changes are found by restarts only");
    std::lock_guard lock(watcherMutex_);
    watcher_ = std::move(watcher);
    // Done under the same lock as the assignment: a followLinks() call either left its links in
    // links_ before this or finds the new watcher.
    if (watcher_ && !links_.empty()) giveLinks(*watcher_, links_);
  });
}

void LocalDiffListener::stopListen() {
  controlQueue_.async([this] {
    std::shared_ptr<FileEventWatcher> old;
    {
      std::lock_guard lock(watcherMutex_);
      old = std::move(watcher_);
    }
    old.reset();
  });
}

void LocalDiffListener::flush() {
  (void)controlQueue_.sync([] {});
}

bool LocalDiffListener::isModified(int64_t& stamp) {
  std::lock_guard lock(stampMutex_);
  int64_t old = stamp;
  // Moves on even when the answer is false. With a change at 105, a caller's 100 gives true and
  // becomes, say, 106; the next query gives false.
  stamp = stamps_.next();
  return old < lastModifyTime_;
}

void LocalDiffListener::fileEventsHappened() {
  std::lock_guard lock(stampMutex_);
  lastModifyTime_ = stamps_.next();
  VXLogDebug("local diff watched, time = %lld", static_cast<long long>(lastModifyTime_));
}

std::vector<std::string> LocalDiffListener::paths() const {
  std::lock_guard lock(watcherMutex_);
  return paths_;
}

std::vector<std::string> LocalDiffListener::excludePaths() const {
  std::lock_guard lock(watcherMutex_);
  return excludePaths_;
}

bool LocalDiffListener::isWatching() const {
  std::lock_guard lock(watcherMutex_);
  return watcher_ != nullptr;
}

}  // namespace vx
