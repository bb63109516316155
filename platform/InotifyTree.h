// The watch table behind FileEventWatcher: which inotify watch stands for
// which folder, how the folders below a path are walked and watched, and what
// one inotify event means for the table.
//
// A folder is kept as (parent watch, name) rather than as a full path, so a
// table of many folders stays small; full paths are rebuilt only when a new
// folder has to be watched. Symbolic links are followed at a root's own
// path (the user may keep the folder elsewhere and link it in) and, below a
// root, only at the links the owner names (followLinks(): the links the
// owner's scan followed, each with the folder it led to). The walk never
// follows a link by itself, so a link that leads back into the tree cannot
// make it recurse. A named link is watched only while it leads to the folder
// named with it; that folder and its subfolders are kept under the link's
// name (the events there carry the path inside the root). A folder already
// watched under another name (a second link to it, a link to a folder of the
// tree) keeps its one watch, which reports every change there: the owner
// only needs to know that something changed. When that watch goes, the named
// links are tried again. A named link removed, replaced or moved, and the
// folder behind it deleted, moved away or unmounted, drop its watches (a
// change); the link is watched again only once it is named again.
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

  // A link to a folder to follow: its path below a root (trailing slashes
  // ignored) and the device and inode of the folder it must lead to.
  struct Link {
    std::string path;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const Link&) const = default;
  };

  // Watches the parent of every root and every folder below every root.
  void watchAll();

  // Replaces the links to follow: watches those named that lead to their
  // folder, drops the watches of links no longer named (or named with
  // another folder). True when a watch was added or dropped: changes made
  // before a new watch existed were not seen, so the owner reports one.
  [[nodiscard]] bool followLinks(std::vector<Link> links);

  // Applies one event (not an overflow, which the owner handles) to the
  // table, watching folders that appeared and forgetting folders that went.
  // Returns true when the event is a change the owner should report.
  [[nodiscard]] bool handleEvent(const inotify_event& event);

  size_t watchCount() const { return dirs_.size(); }
  // The path a watch stands for, below the root as the root was named (a
  // folder reached through a link under the link's name); empty when the
  // watch is not in the table. For the owner's messages and for tests.
  std::string watchedPath(int wd) const { return pathOf(wd); }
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

  // The folder a named link must lead to.
  struct LinkedFolder {
    uint64_t device = 0;
    uint64_t inode = 0;
  };

  void attachRoot(size_t index);
  // Watches one folder and records it; the descriptor to walk, or kSkipped /
  // kLimit. `watchAt`: where to add the watch when not at `path` (a folder
  // already opened); `follow`: whether a link at the path's end is followed.
  int addFolder(int parentWd, int32_t rootIndex, std::string_view name, const std::string& path,
                const char* watchAt = nullptr, bool follow = false);
  // Walks the folder `wd` watches; `dirFd`, when given, is that folder
  // already open (taken over).
  void walk(int wd, std::string path, int dirFd = -1);
  bool handleOne(const inotify_event& event);
  // Watches the named links not watched yet that lead to their folder; true
  // when one was added.
  bool attachLinks();
  bool attachLink(const Link& link);
  // The watch of the folder at `path` (a root or below one), -1 when none.
  int watchAt(const std::string& path) const;
  // The watch of the followed link `name` in the folder `parentWd`, or -1.
  int linkWatchIn(int parentWd, std::string_view name) const;
  bool isLinkWatch(int wd) const { return !linkWatches_.empty() && linkWatches_.count(wd) != 0; }
  bool isRootParent(int wd) const;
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
  // link and a followed link are followed, no other link below a root. -1
  // and errno on failure.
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
  std::vector<Link> links_;  // the links to follow, parents before what lies below
  // The watches of followed links (the folders they lead to), few.
  std::unordered_map<int, LinkedFolder> linkWatches_;
  bool detached_ = false;  // a watch was dropped since the named links were last tried
};

}  // namespace vx::platform::detail
