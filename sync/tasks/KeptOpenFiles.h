// The replaced versions of synchronised files that stay in the dated cache
// folder only because a program still had them open for writing when the
// other device's version took their name (see DownModifyFileTask). What
// such a program writes later lands in the kept file, out of sight of the
// sync: each one is looked at again until no program has it open for
// writing any more. Written since it was set aside, it then moves beside
// the file under the conflict name of a save during the download, and the
// next local scan sends it up as a new file; unwritten, it is removed, as
// it would have been had nobody held it. Every look and move acts on the
// file only while it is still the item seen at the set-aside (the file
// system's id, the inode and the birth time where they are known, else the
// device number and the inode), with the kernel's read lease proving that
// nobody writes.
//
// The list is kept in the store (per account, with paths relative to the
// sync folder, and how each file was when it was set aside), so a program
// that writes on after the engine or the whole program stopped (a crash, a
// stop on a missing sync folder) still gets its write back once it lets
// go. The store's rows of the signed-in account are read on the first look
// after that account changed; a file leaves the list, in memory and in the
// store, once it is done with.
//
// Threading: add() from any thread (the task lanes); lookAgainIfDue() from
// one thread at a time (the sync manager queue), while no task places
// files. Nothing here waits on anything but the local file system and the
// store.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/store/KeptOpenFileRow.h"
#include "sync/tasks/LocalFs.h"

namespace vx {

struct SyncContext;

// One replaced version kept for a program that may still write into it.
struct KeptOpenFile {
  int64_t targetUserID = 0;  // the space of the replaced file
  std::string keptPath;      // where it waits, in a dated cache folder
  // How it was when the new version took the name; its identity with the
  // file system's id and the birth time where they can be read.
  localfs::ItemState seen;
  std::string replacedPath;  // the file's path in the sync folder
  std::string fileName;      // the file's name without extension
  std::string fileExt;       // its extension, "" when none
};

class KeptOpenFiles {
 public:
  // Looked at again at most this often.
  static constexpr std::chrono::seconds kLookInterval{2};

  // Puts the file on the list and in the store. A file outside the cache
  // folder (or a replaced path outside the sync folder) is not listed.
  void add(SyncContext& ctx, const KeptOpenFile& file);
  // How many wait for their program (as far as read from the store yet).
  size_t size() const;
  // Looks at each kept file once kLookInterval passed since the last look
  // (ctx.clock): one still open for writing stays on the list; one no
  // program writes into is moved beside its file (written) or removed
  // (unwritten) and leaves the list, and so does one that is gone, is no
  // longer the item set aside, or cannot be looked at (it then stays where
  // it is, kept as before). While the sync folder is not held, or not at
  // its path any more, nothing is looked at and everything stays listed.
  // Returns how many conflict copies it placed.
  size_t lookAgainIfDue(SyncContext& ctx);

 private:
  // The signed-in account's rows, read from the store when that account is
  // not the one they were read for. Under mutex_.
  void loadFor(SyncContext& ctx);
  // true: the file is done with (moved, removed, or left for good).
  static bool lookAt(SyncContext& ctx, const localfs::HeldRoot& root, const std::string& cacheDir,
                     const KeptOpenFileRow& file, size_t& placed);

  mutable std::mutex mutex_;
  std::vector<KeptOpenFileRow> files_;
  int64_t loadedFor_ = 0;  // the account files_ belongs to; 0: none read yet
  std::chrono::steady_clock::time_point lastLook_{};
};

}  // namespace vx
