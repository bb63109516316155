// The replaced versions of synchronised files that stay in the dated cache
// folder only because a program still had them open for writing when the
// other device's version took their name (see DownModifyFileTask). What
// such a program writes later lands in the kept file, out of sight of the
// sync: each one is looked at again until no program has it open for
// writing any more. Written since it was set aside, it then moves beside
// the file under the conflict name of a save during the download, and the
// next local scan sends it up as a new file; unwritten, it is removed, as
// it would have been had nobody held it. Every look and move acts on the
// file only while it is still the item seen at the set-aside (device and
// inode), with the kernel's read lease proving that nobody writes.
//
// The list lives as long as its owner (the engine assembly), across engine
// restarts but not across runs of the program: after one, a kept file
// stays in its dated folder like a file the other device deleted, and goes
// with it (see SyncManager::clearAllCache()).
//
// Threading: add() from any thread (the task lanes); lookAgainIfDue() from
// one thread at a time (the sync manager queue), while no task places
// files. Nothing here waits on anything but the local file system.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "sync/tasks/LocalFs.h"

namespace vx {

struct SyncContext;

// One replaced version kept for a program that may still write into it.
struct KeptOpenFile {
  std::string keptPath;        // where it waits, in a dated cache folder
  localfs::ItemState seen;  // how it was when the new version took the name
  std::string replacedPath;    // the file's path in the sync folder
  std::string parentDir;       // the folder it goes back to, ending with "/"
  std::string fileName;        // the file's name without extension
  std::string fileExt;         // its extension, "" when none
};

class KeptOpenFiles {
 public:
  // Looked at again at most this often.
  static constexpr std::chrono::seconds kLookInterval{2};

  void add(KeptOpenFile file);
  // How many wait for their program.
  size_t size() const;
  // Looks at each kept file once kLookInterval passed since the last look
  // (ctx.clock): one still open for writing stays on the list; one no
  // program writes into is moved beside its file (written) or removed
  // (unwritten) and leaves the list, and so does one that is gone, is no
  // longer the item set aside, or cannot be looked at (it then stays where
  // it is, kept as before). Returns how many conflict copies it placed.
  size_t lookAgainIfDue(SyncContext& ctx);

 private:
  // true: the file is done with (moved, removed, or left for good).
  static bool lookAt(SyncContext& ctx, const KeptOpenFile& file, size_t& placed);

  mutable std::mutex mutex_;
  std::vector<KeptOpenFile> files_;
  std::chrono::steady_clock::time_point lastLook_{};
};

}  // namespace vx
