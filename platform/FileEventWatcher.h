// Watches folder trees for changes: the file-system event stream the local
// change listener stamps from.
//
// Backed by inotify: one thread and one inotify descriptor per watcher. Every
// folder below each watched path gets a watch (except the excluded trees);
// folders created or moved in are watched as they appear. Creation, deletion,
// writes, attribute changes (a plain `touch`), moves in and out all count as
// changes. A kernel queue overflow counts as a change. The parent of each
// watched path is watched too, so a watched root that is moved away or
// deleted is noticed. Changes are coalesced: the callback runs at most once
// per `coalesce` interval, on the watcher's thread, after the first change of
// the interval.
//
// When the kernel's watch limit is reached the watcher says so once (through
// Options::log) and, from
// then on, also reports a synthetic change every `fallbackInterval`, so a tree
// too large to watch is still rescanned instead of going unseen.
//
// Threading: start()/stop() from any one thread; the callback must not call
// stop() on the same watcher. stop() (and the destructor) joins the thread;
// no callback runs after it returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vx {

class FileEventWatcher {
 public:
  struct Options {
    std::chrono::milliseconds coalesce{300};
    std::chrono::milliseconds fallbackInterval{30000};
    // Most watches this watcher adds before it acts as if the kernel limit
    // were reached; 0 means only the kernel's own limit applies. A test seam.
    size_t maxWatches = 0;
    // Where the watcher's own messages go (this layer has no logger); may be
    // empty.
    std::function<void(const std::string&)> log;
  };

  FileEventWatcher(std::vector<std::string> paths, std::vector<std::string> excludedPaths,
                   std::function<void()> onChange, Options options);
  FileEventWatcher(std::vector<std::string> paths, std::vector<std::string> excludedPaths,
                   std::function<void()> onChange);
  ~FileEventWatcher();
  FileEventWatcher(const FileEventWatcher&) = delete;
  FileEventWatcher& operator=(const FileEventWatcher&) = delete;

  // Sets up the watches and starts the thread. False when inotify is not
  // available at all (the reason is logged); the watch limit is not a failure.
  bool start();
  void stop();

  // Folders watched right now (for tests and the benchmark).
  size_t watchCount() const;
  // True once the watch limit was hit and the periodic fallback is on.
  bool isInFallback() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vx
