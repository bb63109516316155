// The sync engine's controller: start-up, the once-a-second check that
// decides what the engine does next, the state machine every outcome code
// ends in, pause/resume, the root-folder move, selective sync, the resume of
// broken transfers, and the server pulls and local scans that turn
// differences into task batches for the task processor.
//
// Checks run as one chain: each check schedules the next one second later on
// the manager queue. A restart starts a new chain and retires the old one
// (every scheduled check carries the chain's number), so at most one chain
// is alive. A check that ends with a code the state machine neither stops
// nor restarts on is followed by a check after a back-off (1 s doubling up
// to 60 s), and a stop code recorded while no chain runs gets a check that
// hands it back, so the engine never halts in silence and a recorded stop
// always completes. A restart for a failure (9000, -103, -75, -74, -71,
// -32) starts its chain after the same back-off, so a service that keeps
// failing is not asked again every second; a check that completes resets
// it. While an item waits after failing (see TaskProcessor) the idle checks
// report "partial", and the check after its wait runs the look that makes
// it again (the local scan, the pull of the spaces or of the team-space
// list), once for all the items due together. While the content of files a
// scan could not pair otherwise is read (ContentReads), the idle checks
// report syncing, the main tooltip naming the read, not "partial".
//
// Exclusion entries are absolute folder paths ending with "/", compared in
// lower case; entries given without the "/" get it before they are stored
// or compared, so excluding "a" never touches "ab".
//
// Threading: startupModules(), errorCallback(), pause(), resume(),
// moveRootDir(), setExcludeDirsAboutToApply(), revertDiffCheckTime() and
// isPaused() may be called from any thread; their work runs on
// "com.movari.syncManagerQueue". Every other call runs on that queue (tests
// call them through runOnQueue()). Callbacks given to pause/resume/move run
// on the queue.
//
// Ownership: the context and both listeners belong to the caller and must
// outlive the manager. The manager owns its queue and the task processor;
// destroy it after the sync sources stopped the listeners (stop()).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/dispatch/SerialQueue.h"
#include "sdk/GroupInfo.h"
#include "sync/engine/ContentReads.h"
#include "sync/engine/FolderIdentities.h"
#include "sync/engine/PathTransHelper.h"
#include "sync/engine/TaskProcessor.h"
#include "sync/engine/UntrustedRecords.h"
#include "sync/tasks/BaseTask.h"
#include "sync/tasks/HeldRoot.h"
#include "sync/tasks/SyncContext.h"

namespace vx {

class LocalDiffListener;
class ServerDiffListener;

// The access token is refreshed by an idle check once it is this old.
inline constexpr std::chrono::seconds kTokenRefreshInterval{28800};
// Longest wait before a check after a check that ended with a code.
inline constexpr std::chrono::milliseconds kMaxCheckBackoff{60000};
// Files another device deleted are kept in the cache's dated folders for
// this many days; the first start-up after that removes them.
inline constexpr int kKeptFileDays = 30;

class SyncManager {
 public:
  SyncManager(SyncContext& ctx, LocalDiffListener& localListener,
              ServerDiffListener& serverListener);
  ~SyncManager();
  SyncManager(const SyncManager&) = delete;
  SyncManager& operator=(const SyncManager&) = delete;

  SerialQueue& syncManagerQueue() { return *queue_; }
  TaskProcessor& taskProcessor() { return *processor_; }
  // Runs `fn` on the manager queue and waits (inline when already on it).
  void runOnQueue(const std::function<void()>& fn);
  // Stops the chain and the processor for good (before destruction).
  void shutdown();

  // ---- Cycle ----
  void startupModules();
  // Rolls back, resets the processor, resumes broken transfers and starts
  // a chain whose first check comes after `firstCheck`.
  int32_t restartTaskProcessor(
      std::chrono::milliseconds firstCheck = std::chrono::milliseconds(1000));
  void reCheckDiffLater();
  void checkDeltaDiff();
  void localChanged() { checkDeltaDiff(); }
  void serverChanged() { checkDeltaDiff(); }
  void revertDiffCheckTime();
  void keepAccessTokenValid();
  int32_t fetchNewMessage();
  // Empties the cache folder at start-up except the kept deleted files that
  // are the only copy of their content: only the names in `purgeable`
  // (relative to the cache folder, from the store's purge) are removed from
  // the dated folders, and a dated folder older than `keptSince`
  // ("yyyy-MM-dd", kKeptFileDays before today) goes with all it holds,
  // except a replaced file still listed for a program that may write into
  // it (see KeptOpenFiles.h), which stays until that program lets go;
  // everything outside them (download files) goes.
  int32_t clearAllCache(const std::string& keptSince, const std::vector<std::string>& purgeable);

  // ---- State machine ----
  void errorCallback(int32_t code);
  void continueAfterSyncStopped(int32_t code);
  void stopSyncing();
  void networkNotAvailable();
  void pause(std::function<void()> pausedCallback);
  void resume(std::function<void()> callback);
  bool isPaused() const { return errorCode_.load() == -10; }
  int32_t errorCode() const { return errorCode_.load(); }
  void moveRootDir(std::string dst, std::function<void(int32_t)> callback);
  void startMovingRootDir();
  // A change (-11, -12) asked while the other one waits for its stop is
  // kept for right after it (applyAfterStop()); applyStoppedChange() makes
  // one once the engine has stopped.
  void applyAfterStop(int32_t code);
  void applyStoppedChange(int32_t code);
  void setExcludeDirsAboutToApply(std::vector<std::string> dirs);
  void applySelectSync();
  void updateBandwidthSetting();
  void updateProxySetting() {}

  // ---- Resume ----
  int32_t resumeBrokenTransfer();
  // Goes on with the transfers a failing service cut off while the engine
  // ran: their rows stayed in their transfer state with their chunk rows
  // (BaseTask::onPutAside()), which hides them from pulls and scans. Each
  // is looked at as at a start (service look-ups first; a changed or gone
  // item is undone, and the next pass starts it afresh) and the ones that
  // continue are queued as a batch: -2; -1 when nothing continues; else
  // the code of a failed look-up (nothing changed). Transfers of a kind
  // that waits stay kept, untouched, until its wait ends (the next try is
  // set for then): each is looked up once per wait of its kind. Only when
  // the processor is idle; sync manager queue.
  int32_t resumeKeptTransfers();

  // ---- Pulls and scans ----
  int32_t pullSvrGroupDiff();
  void filterGroup(std::vector<GroupInfo>& groups, const std::vector<std::string>& excludeDirs);
  void compareGroupDiff(std::vector<GroupInfo> svrGroups, std::vector<GroupInfo> localGroups,
                        TaskList& totalTasks);
  int32_t pullSvrDiff(const std::vector<int64_t>& ids);
  // Lists a space and completes its paths; entries whose names cannot be
  // local names are dropped and named in `skipped`.
  int32_t getServerDir(int64_t targetUserID, std::vector<QVDirInfo>& svrFolders,
                       std::vector<QVFileInfo>& svrFiles, SkippedEntries* skipped = nullptr);
  int32_t scanLocalGroupDiff();
  int32_t scanLocalDiff();
  std::vector<std::string> getExcludeDirsForTargetUserID(
      int64_t targetUserID, const std::vector<std::string>& wholeExcludeDirs);

  // The current user's exclusion list, lower-cased, each entry ending "/".
  std::vector<std::string> readExcludeDirs();

 private:
  void checkBody(uint64_t chain);
  // Does a message, a pull or a local scan wait (the checks' stamps read,
  // not moved)? A todo pass gives way to it (see TaskProcessor).
  bool otherWorkWaits();
  void scheduleCheck(std::chrono::milliseconds delay);
  // The check ends with `code`: hands it on; the chain stops here.
  void endChainWith(int32_t code);
  // The content reads shown as syncing are over: their tooltip goes.
  void contentReadEnded();
  void handleCode(int32_t code);
  // A restart after a failure the engine cannot mend: its first check waits
  // the back-off, which doubles with every such restart in a row.
  void restartAfterFailure();
  void stopProtocol(int32_t code);
  // After a handled code: a check after the back-off when no chain runs.
  void keepChecking(std::chrono::milliseconds delay);
  void startupBody();
  // The root folder checked at a start (RootMark.h): false when it counts
  // as missing. Run before anything of the start becomes a task.
  bool checkRootAtStart();
  // The start of a pass (a scan, a pull, the resume of kept transfers):
  // holds the folder at `root` anew (a link at the root's own path
  // followed, nothing below it) and checks it is the folder checked at the
  // start: it carries the mark, or, while the mark could not be written, it
  // is that very folder (device, inode, birth time), whose mark is then
  // tried again (the pass has a cause of its own: the mark's files wake no
  // pass, see SyncSourceDataManager::getExcludePaths()). On success the hold becomes the one
  // every task and scan works below (SyncSourceDataManager::heldRoot());
  // else a hold of nothing takes its place. Before any start, a folder at
  // the path passes. No walk. Manager queue.
  bool rootIntact(const std::string& root);
  // Within a pass, before each local change and when a scan ends: the path
  // still leads to the folder held, and that folder still carries the mark
  // (read through the hold). False stops the pass as a missing folder.
  // Manager queue.
  bool rootStillHeld();
  // Takes `root` as the pass's hold, or a hold of nothing when `ok` is
  // false; returns `ok`.
  bool holdRoot(localfs::HeldRoot root, bool ok);
  // Compares the identity of `held` (the sync folder, which passed its
  // checks) with the one last synced (KeptRootIdentity.h). Another folder
  // (a copy or a backup put in its place, the folder copied to another
  // disk) is not trusted as synced: every row below it is merged by the
  // next pull (UntrustedRecords.h), and its identity is kept once that
  // merge is done. None kept yet (an older store): this one is kept, with
  // no merge. Manager queue.
  void noteRootIdentity(const localfs::HeldRoot& held);
  // A link to a folder at `link` in `space` now leads to another folder
  // holding files (`folder`): the rows below the link are merged by the
  // next pull as a copy of the sync folder's are, and the link is followed
  // into `folder` once that merge is done. Manager queue.
  void mergeLinkedFolder(int64_t space, const std::string& link, const DiskIdentity& folder);
  // The pulls of `spaces` went through: the merges they completed end;
  // for the sync folder its identity is kept now, for a link the folder
  // it leads to, and the local scan looks again.
  void finishMerges(const std::vector<int64_t>& spaces);
  // The rows in a transfer state, each with what the resume does with it
  // (see SyncManagerResume.cpp): the service look-ups first, then the
  // undone and placed rows written; the tasks that continue go to
  // `normal`, `direction` takes the last one's. With `only`, just the rows
  // of those file identifiers. 0, or the code of the look-up that failed
  // (nothing written).
  int32_t continueTransfersInStore(TaskList& normal, int32_t& direction,
                                   const std::set<int64_t>* only = nullptr);
  // The check's step for kept transfers: true when it queued a batch.
  bool resumeKeptTransfersIfDue();
  // Moves and renames of files sent without their answer coming in (a lost
  // reply, the program killed: see FileStepRow.h), settled before anything
  // is pulled or scanned: each file is looked up on the service by its
  // identifier, and where the request went through (the file stands in the
  // folder and under the name it asked for) its row takes that place and
  // the identity the scans saw at the old path is noted there; otherwise
  // the row stays where it is and the pull follows whatever the service
  // shows. Then the local scan looks again, sending whatever steps are
  // left from where the file now stands. 0, or the code of the first
  // look-up that failed (the steps not yet settled stay for the next
  // check). Only while no task runs. Manager queue.
  int32_t settleFileSteps();
  // Kept uploads whose local file changed meanwhile are undone, as a
  // resume undoes a changed item: the next scan sees the change. Looks only
  // after the local watcher reported a change. The version each had
  // announced is dropped on the service.
  void dropChangedKeptTransfers();
  // Sends the drops of announced versions no row names any more; those the
  // service could not take are tried again later (1 s doubling to a
  // minute).
  void dropStaleAnnouncements();
  // After a task succeeded: a file the engine itself put at a path (a
  // download, a local rename or move) is not the one the scans last saw
  // there; the identity it has is noted there, or where it is not known,
  // the path is forgotten (see FileIdentities). Manager queue.
  void notePlacedFile(const BaseTask& task);
  // Kept downloads of `spaceID` whose file the listing `svrFiles` shows in
  // another version, or not at all, are undone before the pull reads the
  // store, so that pull makes their tasks. No request of its own.
  void dropOutdatedKeptDownloads(int64_t spaceID, const std::vector<QVFileInfo>& svrFiles);

  SyncContext& ctx_;
  LocalDiffListener& localListener_;
  bool localFallbackShown_ = false;  // the rescan warning is up (queue_ only)
  ServerDiffListener& serverListener_;
  std::unique_ptr<SerialQueue> queue_;
  std::unique_ptr<TaskProcessor> processor_;

  std::atomic<int32_t> errorCode_{0};
  // Start-ups so far: codes raised before the latest one are dropped.
  std::atomic<uint64_t> startups_{0};
  std::atomic<int64_t> checkNewMessageTime_{0};
  std::atomic<int64_t> checkGroupDiffTime_{0};
  std::atomic<int64_t> checkServerDiffTime_{0};
  std::atomic<int64_t> checkTodoTaskTime_{0};
  std::atomic<int64_t> checkLocalDiffTime_{0};
  // The last local scan parked a name twin (sync manager queue).
  bool localNamesParked_ = false;
  // Per space, the warnings of the folder links its last local scan found
  // waiting (sync manager queue): while any waits, the idle report is
  // "partial" with the first of them on, since what was synced through the
  // link is not; a scan that follows the link again ends its wait.
  std::map<int64_t, std::vector<std::string>> linkWaits_;
  // The hub was told the engine syncs while files' content is read, and
  // the main tooltip says so (sync manager queue).
  bool contentReadShown_ = false;
  // Per space, the folders' identities on disk as the local scans saw them
  // (sync manager queue): a folder renamed here is found by it. Read from
  // the store before a space's first scan, written back after each scan.
  std::unordered_map<int64_t, FolderIdentities> folderIdentities_;
  // The same for the files (a synchronised file renamed here is found by
  // it, unread).
  std::unordered_map<int64_t, FileIdentities> fileIdentities_;
  // The same for the folders the folder links led to (a link that leads
  // elsewhere waits instead of reading as deletions).
  std::unordered_map<int64_t, LinkTargets> linkTargets_;
  // Contents the scans compare where no identity tells, read beside the
  // queue (ContentReads.h): a scan leaves the files waiting for one out of
  // its batch; a check after a read ended scans again. Stopped first thing
  // in shutdown().
  ContentReads contentReads_;
  std::chrono::steady_clock::time_point timestampForRefreshingToken_;
  // What the last start found at the root folder (manager queue).
  enum class RootFound { Unchecked, Marked, Unmarked, Missing };
  RootFound rootFound_ = RootFound::Unchecked;
  std::string rootMarkID_;  // the mark's identifier when Marked
  // When Unmarked: the folder found at the start, which alone is the sync
  // folder until it takes the mark.
  DiskIdentity unmarkedFolder_;
  // The sync folder's identity last synced (read from the store once), and
  // the rows not trusted as synced until a pull merges them (manager
  // queue); mergePullDue_: a merge began, so the next check pulls.
  std::optional<DiskIdentity> rootIdentity_;
  bool rootIdentityRead_ = false;
  UntrustedRecords untrusted_;
  bool mergePullDue_ = false;
  // The links whose rows wait for a merge: by the link's path, its space
  // and the folder it led to when the merge began (the one the link is
  // followed into afterwards; another by then is merged again).
  std::map<std::string, std::pair<int64_t, DiskIdentity>> linkMerges_;

  // Queue state.
  uint64_t chain_ = 0;           // number of the live chain
  bool chainScheduled_ = false;  // a check of the live chain is pending
  std::chrono::milliseconds backoff_{1000};
  // Transfers a failing service cut off, kept in the store (their file
  // identifiers): an idle check goes on with them once a waiting item is
  // due (keptTransfersDue_) or at keptTransfersRetryAt_ at the latest; a
  // failed look-up tries again after keptTransfersWait_ (doubling up to a
  // minute). Cleared by a restart, whose resume takes every such row.
  std::map<int64_t, TaskProcessor::KeptTransfer> keptTransfers_;
  // The change stamp (see the local listener) of the last look for changed
  // kept uploads.
  int64_t keptLocalStamp_ = 0;
  bool keptTransfersDue_ = false;
  // Versions announced for content that changed before it went up, still
  // to be dropped on the service, and when to try again.
  struct StaleAnnouncement {
    int64_t targetUserID = 0;
    int64_t fileID = 0;
    int64_t version = 0;
  };
  std::vector<StaleAnnouncement> staleAnnouncements_;
  std::chrono::steady_clock::time_point staleRetryAt_{};
  std::chrono::milliseconds staleWait_{1000};
  std::chrono::steady_clock::time_point keptTransfersRetryAt_{};
  std::chrono::milliseconds keptTransfersWait_{1000};
  bool shutDown_ = false;
  std::function<void()> pausedCallback_;
  std::function<void(int32_t)> moveRootDirCallback_;
  std::string moveRootDirDst_;
  std::vector<std::string> excludeDirsAboutToApply_;
  // A selective-sync change or root move (-11, -12) asked while the other
  // one waits for the engine to stop: applied right after it, in the order
  // asked, before the engine starts again.
  std::vector<int32_t> changesAfterStop_;
};

}  // namespace vx
