// Watches folder trees for changes: the file-system event stream the local
// change listener stamps from.
//
// Backed by inotify: one thread and one inotify descriptor per watcher. Every
// folder below each watched path gets a watch (except the excluded trees);
// folders created or moved in are watched as they appear, and walked, since
// entries can be made in them before their watch exists. Creation, deletion,
// writes, attribute changes (a plain `touch`), moves in and out all count as
// changes. A kernel queue overflow counts as a change (and the folders are
// watched afresh). The parent of each watched path is watched too, so a
// watched path that is moved away or deleted is noticed, and one that
// (re)appears is watched. A watched path that is itself a link is followed.
// Below it a link to a folder is followed only where the owner names it
// (followLinks(): the links its scan followed, each with the folder it led
// to, so the watcher watches what the scan reads and nothing else): that
// folder and its subfolders are watched as the rest of the tree is, for as
// long as the link leads to it; the link removed or re-pointed, or the
// folder deleted, moved away or unmounted, drops those watches and counts as
// a change. A link leading back into the tree is never walked twice (a
// folder gets one watch, whichever name it is reached by). Changes are
// coalesced: the callback runs at most once per
// `coalesce` interval, on the watcher's thread, `coalesce` after the first
// change of the interval; it says that something changed, not what.
//
// When the kernel's watch limit (or Options::maxWatches) is reached the
// watcher says so once (through Options::log), keeps the watches it has, and
// from then on also reports a synthetic change every `fallbackInterval`, so a
// tree too large to watch is still rescanned instead of going unseen. When
// no inotify instance can be had at all (the per-user instance limit) the
// watcher runs in that fallback from the start, with no watch.
//
// Threading: start()/stop() from any one thread. start() has every watch in
// place when it returns (on a big tree that takes a while: around a tenth of a
// second per 10,000 folders), so a change made after it returns is reported. stop() (and
// the destructor) joins the thread; no callback runs after it returns. The
// callback must not destroy the watcher; a stop() from within the callback
// only asks the thread to end (it cannot join itself). A stopped watcher may
// be started again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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
    // Most folder watches (those counted by watchCount()) this watcher adds
    // before it acts as if the kernel limit were reached; 0 means only the
    // kernel's own limit applies. A test seam.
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

  // Sets up the watches and starts the thread; true at once when already
  // running. False only when the thread's wake-up descriptor cannot be
  // made (the reason is logged); no inotify instance, the watch limit and a
  // missing watched path are not failures (see the fallback above).
  bool start();
  void stop();

  // A link to a folder to follow: its path below a watched path, and the
  // device and inode of the folder it must lead to.
  struct Link {
    std::string path;
    uint64_t device = 0;
    uint64_t inode = 0;
  };
  // Replaces the links to follow; from any thread, also before start() (a
  // start watches the links last named). Taking up a link that was not
  // watched, or dropping one, counts as a change: what happened there
  // before its watch existed was not seen.
  void followLinks(std::vector<Link> links);

  // Folders watched right now, without the parents of the watched paths
  // (for tests and the benchmark); 0 when stopped.
  size_t watchCount() const;
  // True once the watch limit was hit, or inotify could not be started,
  // and the periodic fallback is on.
  bool isInFallback() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vx
