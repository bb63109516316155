// The listener's link to the platform watcher, kept in a file of its own:
// only the engine, which passes this factory, pulls the watcher in.
#include <sys/sysmacros.h>

#include <algorithm>

#include "foundation/base/Log.h"
#include "platform/FileEventWatcher.h"
#include "sync/engine/LocalDiffListener.h"

namespace vx {

void LocalDiffListener::followLinks(std::vector<std::pair<std::string, DiskIdentity>> links) {
  for (auto& [path, folder] : links) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
  }
  std::sort(links.begin(), links.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::lock_guard lock(watcherMutex_);
  if (links == links_) return;
  links_ = std::move(links);
  VXLogInfo("the folders behind %d followed links are watched", static_cast<int>(links_.size()));
  if (watcher_) giveLinks(*watcher_, links_);
}

void LocalDiffListener::giveLinks(FileEventWatcher& watcher,
                                  const std::vector<std::pair<std::string, DiskIdentity>>& links) {
  std::vector<FileEventWatcher::Link> named;
  named.reserve(links.size());
  for (const auto& [path, folder] : links) {
    // The scan keeps the device as deviceOf() gives it (major and minor
    // apart); the watcher compares st_dev.
    const dev_t device = makedev(static_cast<unsigned>(folder.device >> 32),
                                 static_cast<unsigned>(folder.device & 0xffffffffu));
    named.push_back({path, static_cast<uint64_t>(device), folder.inode});
  }
  // Only takes the watcher's own lock and wakes its thread: never waits on
  // a walk.
  watcher.followLinks(std::move(named));
}

bool LocalDiffListener::isInFallback() const {
  std::lock_guard lock(watcherMutex_);
  return watcher_ && watcher_->isInFallback();
}

LocalDiffListener::WatcherFactory LocalDiffListener::inotifyWatcherFactory() {
  return [](const std::vector<std::string>& paths, const std::vector<std::string>& excluded,
            std::function<void()> onChange) -> std::shared_ptr<FileEventWatcher> {
    FileEventWatcher::Options options;
    options.log = [](const std::string& line) { VXLogInfo("%s", line); };
    auto watcher =
        std::make_shared<FileEventWatcher>(paths, excluded, std::move(onChange), options);
    if (!watcher->start()) return nullptr;
    return watcher;
  };
}

}  // namespace vx
