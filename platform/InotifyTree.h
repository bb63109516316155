// The watch table behind FileEventWatcher: which inotify watch stands for
// which folder, how the folders below a path are walked and watched, and what
// one inotify event means for the table.
//
// A folder is kept as (parent watch, name) rather than as a full path, so a
// table of many folders stays small; full paths are rebuilt only when a new
// folder has to be watched. Symbolic links are followed only at a root's
// own path (the user may keep the folder elsewhere and link it in): below a
// root, links to folders are not watched (the scanner decides what a link
// means), and a folder path that is itself a link is not watched either.
//
// Threading: none of its own; the owner calls it from one thread at a time.
// Ownership: it does not own the inotify descriptor. Failure to watch a
// folder leaves the rest of the table intact; hitting the watch limit sets
// limitReached() and the walk stops early.
#pragma once

#include <sys/inotify.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vx::platform::detail {

class InotifyTree {
 public:
  // `roots` and `excluded` are folder paths; trailing slashes are ignored.
  // `maxWatches` caps the folder watches (0: only the kernel's limit).
  InotifyTree(int inotifyFd, const std::vector<std::string>& roots,
              const std::vector<std::string>& excluded, size_t maxWatches);

  // Watches the parent of every root and every folder below every root.
  void watchAll();

  // Applies one event (not an overflow, which the owner handles) to the
  // table, watching folders that appeared and forgetting folders that went.
  // Returns true when the event is a change the owner should report.
  [[nodiscard]] bool handleEvent(const inotify_event& event);

  size_t watchCount() const { return dirs_.size(); }
  // True once a watch could not be added because the limit was reached.
  bool limitReached() const { return limitReached_; }
  // Messages for the owner's log (roots that cannot be watched); taken out.
  std::vector<std::string> takeMessages();

 private:
  struct Dir {
    int parent = -1;             // watch of the parent folder; -1 for a root
    int32_t root = -1;           // index into roots_ when this folder is a root
    bool holdsExcluded = false;  // an excluded path lies directly inside
    std::string name;            // the entry name; the full path for a root
    std::vector<int> children;
  };
  struct Root {
    std::string path;
    std::string parentPath;  // empty for "/"
    std::string name;
    int wd = -1;
    int parentWd = -1;
  };

  // addFolder's answers besides a watch descriptor.
  static constexpr int kSkipped = -1;  // excluded, gone, not a folder, or known by another path
  static constexpr int kLimit = -2;    // the watch limit was reached

  void attachRoot(size_t index);
  // Watches one folder and records it; the descriptor to walk, or kSkipped /
  // kLimit.
  int addFolder(int parentWd, int32_t rootIndex, std::string_view name, const std::string& path);
  void walk(int wd, std::string path);
  bool hasChild(const Dir& dir, std::string_view name) const;
  // Watches (and walks) the subfolders of a watched folder that are not in
  // the table yet: those a walk could not reach before its mode changed.
  void watchMissingChildren(int wd);
  // Drops the watches of a folder and of everything below it.
  void detach(int wd);
  std::string pathOf(int wd) const;
  // Whether folder link counts on this device tell the number of subfolders.
  bool linkCountsHold(dev_t device, int dirFd);
  bool isExcluded(const std::string& path) const { return excluded_.count(path) != 0; }
  // Whether `wd` watches a root (whose own path may be a link to follow).
  bool isRootWatch(int wd) const {
    auto it = dirs_.find(wd);
    return it != dirs_.end() && it->second.root >= 0;
  }
  // Opens the folder `wd` watches, at `path`, for reading: a root's own
  // link is followed, no link below it. -1 and errno on failure.
  int openWatched(int wd, const std::string& path) const;

  int fd_;
  size_t maxWatches_;
  bool limitReached_ = false;
  int lastError_ = 0;  // errno of the last failed addFolder
  std::vector<Root> roots_;
  std::unordered_set<std::string> excluded_;
  std::unordered_set<std::string> excludedParents_;
  std::unordered_map<int, Dir> dirs_;
  std::vector<uint64_t> direntBuffer_;  // getdents64 buffer, reused by every walk
  std::vector<std::string> messages_;
  std::vector<std::pair<dev_t, bool>> deviceLinkCounts_;
};

}  // namespace vx::platform::detail
