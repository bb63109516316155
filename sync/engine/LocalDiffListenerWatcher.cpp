// The listener's link to the platform watcher, kept in a file of its own:
// only the engine, which passes this factory, pulls the watcher in.
#include "foundation/base/Log.h"
#include "platform/FileEventWatcher.h"
#include "sync/engine/LocalDiffListener.h"

namespace vx {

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
