// Copies files and folders that the user hands to the application (the
// "copy into VexaDrive" file-manager action, or the session-bus method) into
// the top level of the root folder, one item after the other on a background
// queue, with one desktop notification for the whole request.
//
// Refusals (the whole request, nothing copied): nobody signed in (empty
// root), a path that is not absolute, or the root folder's own path among
// the paths. Per item: a name that already exists at the top of the root
// fails and nothing is overwritten; an item that is the root folder, a
// folder that holds it, or an item that lies inside it fails with nothing
// copied. That is judged by device and inode where the item really is
// (links in the folders of its path followed), not by the path's text. A
// folder is listed whole before anything is written: a folder met inside it
// that is the root or a folder above it (a mount, say) refuses the item with
// nothing copied, and only the listed entries are copied, so nothing that
// appears in the source during the copy (not even the copy itself, seen
// through a view of the root that device and inode do not give away) is
// taken; such a view nests at most once. Symbolic links are never copied
// nor followed: a link handed in fails, links (and sockets, pipes or
// devices) met inside a folder are left out, and the outcome says how many.
// Paths are bytes: a name in any encoding is copied as it is. Another
// program may work in the source meanwhile: a listed entry that is gone by
// its turn is left out and named in the outcome, and a file is copied up to
// the size it had when it was opened. Whole or nothing: an item is built
// out of the engine's sight (CopyStaging.h) and moved into the root in one
// step, so a refused item, or one whose copy fails midway (a full disk, a
// read error), leaves nothing in the root and nothing is uploaded of it.
// Ownership: the queue and whatever the callbacks reach must outlive the
// copies started.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/QVErrorCodes.h"
#include "foundation/dispatch/DispatchQueue.h"

namespace vx {

class RootCopier {
 public:
  // notify(title, text): a desktop notification without subtitle or context.
  using NotifyFn = std::function<void(const std::string& title, const std::string& text)>;
  using RootPathFn = std::function<std::string()>;
  // The end of a request, on the background queue: kQVSuccess when every
  // item was copied, else the first failure; `text` is the outcome's text.
  using DoneFn = std::function<void(QVResult result, const std::string& text)>;

  // One item's copy.
  struct ItemCopy {
    QVResult result = kQVSuccess;
    std::string error;   // why it failed, for the user
    size_t leftOut = 0;  // links and special files not copied
    // Entries of a folder gone from the source by their turn ("item/sub/x").
    std::vector<std::string> gone;
  };
  // What a request did, item by item.
  struct BatchCopy {
    std::vector<std::string> copied;                          // names
    std::vector<std::pair<std::string, std::string>> failed;  // name, why
    size_t leftOut = 0;
    std::vector<std::string> gone;
  };

  RootCopier(RootPathFn rootPath, NotifyFn notify, DispatchQueue& background);

  // True when a drag of these paths may be accepted (no path is the root).
  bool acceptsDrop(const std::vector<std::string>& paths) const;

  // Starts the copies; kQVSuccess when they were started (`done` then runs
  // once they end), kQVNoCurrentUser without a root, kQVInvalidArgument for
  // a refused request (`done` is not called).
  [[nodiscard]] QVResult copyFilesOrFoldersToRootDir(const std::vector<std::string>& paths,
                                                     DoneFn done = {});

  // One item, on the caller's thread. `listed`, when given, runs once the
  // item has been listed and judged and before anything is written (tests
  // change the source there).
  static ItemCopy copyOne(const std::string& rootDir, const std::string& source,
                          const std::function<void()>& listed = {});

  // Test seam: runs on the background queue once each item of a request
  // has been listed and judged, before anything is written (as `listed` of
  // copyOne). Set before the copies start.
  void setAfterListing(std::function<void()> hook) { afterListing_ = std::move(hook); }

  // The notification's title and text for a request.
  static std::pair<std::string, std::string> outcome(const BatchCopy& batch);

 private:
  RootPathFn rootPath_;
  NotifyFn notify_;
  DispatchQueue& background_;
  std::function<void()> afterListing_;
};

}  // namespace vx
