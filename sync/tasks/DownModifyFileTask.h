// Replaces the local copy of a synchronised file by the service's new
// version (type 20). The new content is fetched into the download cache
// file (or a cut-off download continued there), its whole MD5 checked, and
// placed with the protected move: the local file is replaced only while it
// is still the synchronised version; a local edit is kept as a conflict
// copy and the new version takes the plain name; nothing is overwritten.
// A local file standing where one of the folders above the file belongs is
// set aside under its own conflict name before anything is fetched (and
// again before placing, should one appear meanwhile), as for a new file.
// A file whose folder was renamed or moved locally meanwhile is replaced
// where that folder stands now, found by its identity (FollowedFolders.h);
// the old folder is never made again for it.
//
// The synchronised local file is never unlinked while it can still be
// written: it is held by its inode, moved aside into a dated folder of the
// cache folder (by rename only), and looked at once more after the new
// version took its name. A save that went into it meanwhile (an editor
// holding it open writes in place) makes it a conflict copy beside the new
// version, which then goes up as a new file (a change time that moved
// alone counts as a save only when the content is no longer the
// synchronised version's: some file systems move it without a write).
// Untouched, it is removed only
// when no program has it open for writing (the kernel's read lease tells),
// so nothing stays in the cache folder; otherwise, or when that cannot be
// told, it stays in the dated folder, kept like a file the other device
// deleted. A file kept for a program that has it open for writing goes on
// the context's KeptOpenFiles list (when there is one; the list is kept in
// the store and outlives a restart): once the program lets go, what it
// wrote meanwhile comes beside the new version as a conflict copy, and an
// unwritten file goes. When
// neither the new version nor the old file could take the name back, the
// old file stays where it was set aside: it may be the only copy left.
//
// Where a link stands on the way to the file (a linked folder), nothing is
// written through it, as for a new file: a file behind it that already
// holds the new version is taken as synced, anything else waits parked for
// the link with nothing fetched, its warning naming the link.
//
// Parks with -3 or -17 like DownAddFileTask; threading as there.
#pragma once

#include <functional>
#include <string>

#include "sync/tasks/BaseTask.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/LocalFs.h"

namespace vx {

class DownModifyFileTask : public BaseTask {
 public:
  DownModifyFileTask(SyncContext& ctx, int64_t userID, QVFileInfo oldFileInfo,
                     QVFileInfo newFileInfo);

  std::optional<SQLDict> preprocessTask() override;
  void onStart() override;
  void processTask(TaskCompletion done) override;
  void processTodoTask(TaskCompletion done) override;
  void onSucceed() override;
  void onCancel() override;
  // A download under way (row in state 3) keeps its row and chunk rows.
  std::optional<int64_t> onPutAside() override;
  void onCancelTodo() override;
  std::string getTodoTaskDescription() const override;
  // A new version that waits for a link is looked at again less and less
  // often: nothing but a change there lets it go on.
  bool parkedRetryBacksOff() const override { return linkWait_.has_value(); }
  std::optional<std::string> getAddPartPath() const override { return newFileInfo_.fileAbsPath; }
  std::optional<DiskIdentity> placedIdentity() const override { return placed_; }

  const QVFileInfo& oldFileInfo() const { return oldFileInfo_; }
  const QVFileInfo& newFileInfo() const { return newFileInfo_; }

  // 0, -3, -21 or -78 as DownAddFileTask::protectedMove (-3 also when a
  // file where a folder above the target belongs could not be set aside).
  // `knownMD5`, when not empty, is the cache file's MD5 taken while it was
  // written (see verifyCacheContent).
  int32_t protectedMove(const std::string& knownMD5 = {});

  // The moments of the placing a test can act in (see setPlacingHook).
  enum class PlacingStep {
    kOldFileSetAside,   // the old file moved aside; the new version not yet placed
    kNewVersionPlaced,  // the new version holds the name; the old file not looked at again
  };
  // For tests: runs with the step and the file's path at each step of
  // replacing an unchanged file, on the thread running the task, so a test
  // can save into the old file or take its name at that very moment. Unset
  // (empty) in the product; may be set or cleared from any thread.
  static void setPlacingHook(std::function<void(PlacingStep, const std::string&)> hook);

 private:
  void report(int32_t code);
  void startDownload();
  void startDownloading(int32_t transferType);
  // `knownMD5`: the cache file's MD5 from the transfer, or "".
  void copyOutAfterDownloadFinished(const std::string& knownMD5);
  void markPlaced();
  // False when no link stands on the way to the file or at its name. Else
  // nothing is written through it and the task is settled (true): the file
  // behind it is taken as synced when it holds the new version (read only
  // when it changed since the last look); anything else makes the task wait
  // for the link (-3, parked, its warning naming the link), nothing fetched.
  bool settleThroughLink();
  // Puts the cache file at placeAt_ (a copy when the rename fails); false
  // when neither worked.
  bool placeNewVersion(const localfs::HeldRoot& root, const std::string& parent);
  // The held item is still the synchronised version (regular file, the
  // row's size and modification time).
  bool isSynchronisedVersion(const localfs::ItemState& id) const;
  // Whether the held old file, looked at as `before`, may hold something
  // else now (`after` receives the newer look). Size and modification time
  // tell; a change time that moved alone is checked against the
  // synchronised version's content (its size, modification time and MD5),
  // since some file systems move it without a write. Whatever cannot be
  // read counts as written.
  bool writtenSince(const localfs::HeldItem& held, const localfs::ItemState& before,
                    localfs::ItemState& after) const;
  // The held file is a regular file with the synchronised version's size,
  // modification time and MD5, unwritten while it was read; `look`
  // receives how it is after the read.
  bool holdsSynchronisedVersion(const localfs::HeldItem& held, localfs::ItemState& look) const;
  // The local file at `oldPath` is the synchronised version (`held`, as
  // `seen`): set it aside, place the new version, and keep the old one as a
  // conflict copy when it changed meanwhile, in the cache folder while a
  // program may still write into it, and nowhere otherwise. 0, or -3 when
  // it could not be set aside or the new version not placed (the old file
  // then back at its name whenever that is still free, else left where it
  // was set aside). `held` may be replaced by a hold of the file where it
  // was set aside (see there).
  int32_t replaceUnchanged(const localfs::HeldRoot& root, localfs::HeldItem& held,
                           const localfs::ItemState& seen, const std::string& oldPath,
                           const std::string& parent);
  static std::function<void(PlacingStep, const std::string&)> placingHook();

  QVFileInfo oldFileInfo_;
  QVFileInfo newFileInfo_;
  std::string fileFullName_;
  std::string cacheFileAbsPath_;
  TaskCompletion callback_;
  int32_t checksumFailures_ = 0;
  // Where the new version goes: the new record's path, or the same path
  // in the folder it lies in, where that folder was renamed or moved to
  // meanwhile (set by protectedMove()).
  std::string placeAt_;
  // The identity of the file placeNewVersion() renamed into place.
  std::optional<DiskIdentity> placed_;
  // Set while the task waits for a link (see settleDownloadThroughLink).
  std::optional<LinkWait> linkWait_;
};

}  // namespace vx
