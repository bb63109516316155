// Copies files and folders that the user hands to the application (the
// "copy into VexaDrive" file-manager action, or the session-bus method) into
// the top level of the root folder, one item after the other on a background
// queue, with one desktop notification per item.
//
// Refusals (the whole request, nothing copied): nobody signed in (empty
// root), a path that is not absolute, or the root folder itself among the
// paths. Per item: a name that already exists at the top of the root fails
// and nothing is overwritten; a folder that holds the root folder fails
// rather than copying into itself. Symbolic links are copied as links,
// never followed. Ownership: the queue and whatever the callbacks reach must
// outlive the copies started.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/base/QVErrorCodes.h"
#include "foundation/dispatch/DispatchQueue.h"

namespace vx {

class RootCopier {
 public:
  // notify(title, text): a desktop notification without subtitle or context.
  using NotifyFn = std::function<void(const std::string& title, const std::string& text)>;
  using RootPathFn = std::function<std::string()>;

  RootCopier(RootPathFn rootPath, NotifyFn notify, DispatchQueue& background);

  // True when a drag of these paths may be accepted (no path is the root).
  bool acceptsDrop(const std::vector<std::string>& paths) const;

  // Starts the copies; kQVSuccess when they were started, kQVNoCurrentUser
  // without a root, kQVInvalidArgument for a refused request.
  [[nodiscard]] QVResult copyFilesOrFoldersToRootDir(const std::vector<std::string>& paths);

  // One item, on the caller's thread: kQVSuccess, or a failure with the
  // system's text in `error`.
  static QVResult copyOne(const std::string& rootDir, const std::string& source,
                          std::string& error);

 private:
  RootPathFn rootPath_;
  NotifyFn notify_;
  DispatchQueue& background_;
};

}  // namespace vx
