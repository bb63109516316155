// Start-up, the check chain, the token keep-alive and the message fetch.
#include "sync/engine/SyncManager.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <set>
#include <utility>

#include "foundation/base/DateExtension.h"
#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/QVLogger.h"
#include "foundation/base/StringFormat.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/QueueLabels.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MessageInfo.h"
#include "sdk/MovariAPIClient.h"
#include "sync/engine/KeptRootIdentity.h"
#include "sync/engine/LocalDiffListener.h"
#include "sync/engine/RootMark.h"
#include "sync/engine/ServerDiffListener.h"
#include "sync/engine/SyncManagerTexts.h"
#include "sync/tasks/CopyStaging.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/KeptOpenFiles.h"
#include "sync/tasks/LocalFs.h"
#include "sync/tasks/SyncHub.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/TransferAssistant.h"

namespace vx {

SyncManager::SyncManager(SyncContext& ctx, LocalDiffListener& localListener,
                         ServerDiffListener& serverListener)
    : ctx_(ctx),
      localListener_(localListener),
      serverListener_(serverListener),
      queue_(std::make_unique<SerialQueue>("com.movari.syncManagerQueue", ctx.clock)),
      timestampForRefreshingToken_(ctx.clock.now()) {
  processor_ =
      std::make_unique<TaskProcessor>(ctx_, *queue_, [this](int32_t code) { errorCallback(code); });
  // Nothing of a scan or a pull becomes a task once the folder is not the
  // one synced.
  processor_->setRootCheck([this] { return rootStillHeld(); });
  processor_->setSucceededHook([this](const BaseTask& task) { notePlacedFile(task); });
  processor_->setOtherWorkCheck([this] { return otherWorkWaits(); });
  auto assistant = std::make_shared<TransferAssistant>(ctx_.client, ctx_.db, ctx_.logger,
                                                       processor_->taskProcessorQueue());
  std::weak_ptr<TransferAssistant> weak = assistant;
  processor_->setTransferAssistant(assistant, {[weak] {
                                                 if (auto a = weak.lock()) a->stop();
                                               },
                                               [weak] {
                                                 if (auto a = weak.lock()) a->clearAll();
                                               }});
}

SyncManager::~SyncManager() {
  shutdown();
  // The processor's task queue goes before the manager queue.
  processor_.reset();
  queue_->shutdown();
}

void SyncManager::shutdown() {
  // A content being read is not waited for: the read ends after its piece.
  contentReads_.stop();
  runOnQueue([this] {
    shutDown_ = true;
    ++chain_;
    processor_->clearAll();
  });
}

void SyncManager::notePlacedFile(const BaseTask& task) {
  switch (task.taskType()) {
    case kDownAddFileTask:
    case kDownModifyFileTask:
    case kDownMoveFileTask:
    case kDownRenameFileTask:
      break;
    default:
      return;
  }
  const std::optional<std::string> path = task.getAddPartPath();
  if (!path) return;
  FileIdentities& files = fileIdentities_[task.targetUserID()];
  // Loaded first, so the store's row for the path cannot come back later.
  files.loadFrom(ctx_.db, task.targetUserID());
  std::optional<DiskIdentity> placed = task.placedIdentity();
  if (const std::optional<std::string> from = task.getRemovePartPath(); from && !placed) {
    // Moved by a rename: the file keeps the identity it had at the old
    // path. One the user had replaced there meanwhile shows another one at
    // the new path, and is compared by content there.
    if (const DiskIdentity* was = files.at(*from)) placed = *was;
  }
  if (placed) {
    files.note(*path, *placed);
  } else {
    files.forget(*path);
  }
  // With the task's own deferred writes: one commit for a burst of them.
  files.saveTo(ctx_.db, task.targetUserID(), true);
}

void SyncManager::runOnQueue(const std::function<void()>& fn) {
  if (queue_->isCurrent()) {
    fn();
    return;
  }
  if (!queue_->sync(fn)) fn();
}

// ---- Start-up ----

void SyncManager::startupModules() {
  if (queue_->isCurrent()) {
    startupBody();
  } else {
    queue_->async([this] { startupBody(); });
  }
}

void SyncManager::startupBody() {
  if (shutDown_) return;
  ctx_.logger.clearAll();
  if (errorCode_.load() == kQVSyncPaused) return;
  errorCode_.store(0);
  ++startups_;
  ctx_.hub.startSyncing();
  ctx_.sources.initAllData();
  updateBandwidthSetting();
  updateProxySetting();
  if (!checkRootAtStart()) {
    // Nothing is resumed, scanned or pulled: an empty folder, an empty
    // mount point or a link at the root's path would read as "everything
    // was deleted" (or as new content). The stop protocol brings up the
    // missing-folder state; the folder put back, the next start goes on.
    processor_->restart();
    ++chain_;
    chainScheduled_ = false;
    errorCallback(kQVRootDirMissing);
    return;
  }
  int32_t r = restartTaskProcessor();
  if (r == kQVNothingToDo) {
    std::vector<std::string> purgeable;
    const std::string keptSince =
        toDateString(dateFromWallTime(ctx_.clock.wallNow() - std::chrono::days(kKeptFileDays)));
    ctx_.db.clearCacheButOnlyCopies(keptSince, purgeable);
    clearAllCache(keptSince, purgeable);
  } else if (r != kQVTasksQueued) {
    errorCallback(r);
  }
}

bool SyncManager::checkRootAtStart() {
  std::string id;
  localfs::HeldRoot root = localfs::HeldRoot::open(ctx_.sources.rootPath());
  if (!verifyRootAtStart(ctx_.db, ctx_.sources.curUserID(), root, id)) {
    rootFound_ = RootFound::Missing;
    rootMarkID_.clear();
    return holdRoot(localfs::HeldRoot::none(ctx_.sources.rootPath()), false);
  }
  rootFound_ = id.empty() ? RootFound::Unmarked : RootFound::Marked;
  rootMarkID_ = id;
  unmarkedFolder_ = root.identity();
  noteRootIdentity(root);
  return holdRoot(std::move(root), true);
}

void SyncManager::noteRootIdentity(const localfs::HeldRoot& held) {
  const int64_t user = ctx_.sources.curUserID();
  if (!held.held() || user == 0 || !held.identity().known()) return;
  if (!rootIdentityRead_) {
    rootIdentity_ = keptRootIdentity(ctx_.db, user);
    rootIdentityRead_ = true;
  }
  if (!rootIdentity_) {
    // A store that kept no identity yet: every set-up that synced before
    // goes on as it did.
    keepRootIdentity(ctx_.db, user, held.identity());
    rootIdentity_ = keptForm(held.identity());
    return;
  }
  if (untrusted_.distrusts(held.path())) return;  // its merge waits already
  if (!otherItem(held.identity(), *rootIdentity_)) {
    // The same folder, or one that cannot be told from it (trusted as
    // before identities were kept); what more is known of a folder proven
    // the same (its file system's lasting id) is kept.
    if (!(keptForm(held.identity()) == *rootIdentity_) &&
        compareIdentities(held.identity(), *rootIdentity_) == Sameness::Same) {
      keepRootIdentity(ctx_.db, user, held.identity());
      rootIdentity_ = keptForm(held.identity());
    }
    return;
  }
  VXLogInfo(
      "the sync folder %@ carries this account's mark but is not the folder last synced (a copy "
      "or a backup put in its place, or the folder copied to another disk): both sides are "
      "merged, nothing is deleted",
      held.path());
  std::vector<int64_t> spaces{user};
  std::vector<GroupInfo> groups;
  ctx_.sources.getLocalGroups(groups);
  for (const auto& g : groups) spaces.push_back(g.groupID);
  untrusted_.distrust(held.path(), spaces);
  mergePullDue_ = true;
  revertDiffCheckTime();
}

void SyncManager::mergeLinkedFolder(int64_t space, const std::string& link,
                                    const DiskIdentity& folder) {
  VXLogInfo(
      "the folder link %@ leads to another folder holding files now: both sides are merged, "
      "nothing is deleted",
      link);
  untrusted_.distrust(link, {space});
  linkMerges_[link] = {space, folder};
  mergePullDue_ = true;
  revertDiffCheckTime();
}

void SyncManager::finishMerges(const std::vector<int64_t>& spaces) {
  const std::vector<std::string> merged = untrusted_.pulled(spaces);
  if (merged.empty()) return;
  const int64_t user = ctx_.sources.curUserID();
  for (const auto& prefix : merged) {
    for (int64_t space : spaces) forgetIdentitiesBelow(ctx_.db, space, prefix);
    const localfs::HeldRoot held = ctx_.sources.heldRoot();
    if (prefix == held.path() && held.held()) {
      keepRootIdentity(ctx_.db, user, held.identity());
      rootIdentity_ = keptForm(held.identity());
    }
    if (auto link = linkMerges_.find(prefix); link != linkMerges_.end()) {
      const auto& [space, folder] = link->second;
      LinkTargets& links = linkTargets_[space];
      links.loadFrom(ctx_.db, space);
      links.put(prefix, folder);
      links.saveTo(ctx_.db, space);
      linkMerges_.erase(link);
    }
    VXLogInfo("merged the rows below %@ with both sides", prefix);
  }
  // Read again from the store, without what was seen below the merged
  // folders.
  folderIdentities_.clear();
  fileIdentities_.clear();
  checkLocalDiffTime_.store(0);
}

bool SyncManager::holdRoot(localfs::HeldRoot root, bool ok) {
  ctx_.sources.setHeldRoot(ok ? std::move(root) : localfs::HeldRoot::none(root.path()));
  return ok;
}

bool SyncManager::rootIntact(const std::string& root) {
  switch (rootFound_) {
    case RootFound::Missing:
      return holdRoot(localfs::HeldRoot::none(root), false);
    case RootFound::Marked: {
      localfs::HeldRoot held = localfs::HeldRoot::open(root);
      const std::optional<std::string> mark = readRootMarkAt(held.fd());
      if (mark && *mark == rootMarkID_) {
        noteRootIdentity(held);
        return holdRoot(std::move(held), true);
      }
      VXLogError("the sync folder %@ is missing: %@", root,
                 mark ? "another folder's mark is there"
                      : "no folder with its mark at its path (gone, replaced or unmounted)");
      return holdRoot(std::move(held), false);
    }
    case RootFound::Unmarked: {
      // Only the folder found at the start is the sync folder, whatever
      // another folder at the path holds; the mark goes into that folder
      // alone. A try that fails (a full disk) logs nothing and, its files
      // being unwatched, calls for no pass of its own.
      localfs::HeldRoot held = localfs::HeldRoot::open(root);
      if (!held.held() || otherItem(held.identity(), unmarkedFolder_)) {
        VXLogError("the sync folder %@ is missing: %@", root,
                   held.held() ? "another folder is at its path" : "no folder at its path");
        return holdRoot(std::move(held), false);
      }
      std::string id;
      if (markHeldRoot(ctx_.db, ctx_.sources.curUserID(), held, id)) {
        rootFound_ = RootFound::Marked;
        rootMarkID_ = id;
      }
      noteRootIdentity(held);
      return holdRoot(std::move(held), true);
    }
    case RootFound::Unchecked:
      break;
  }
  // Before any start: a folder at the path, the user's link to one followed.
  localfs::HeldRoot held = localfs::HeldRoot::open(root);
  const bool ok = held.held();
  return holdRoot(std::move(held), ok);
}

bool SyncManager::rootStillHeld() {
  const localfs::HeldRoot held = ctx_.sources.heldRoot();
  if (!held.held()) return false;
  if (!held.stillAtPath()) {
    VXLogError("the sync folder %@ is missing: its path leads to another folder now", held.path());
    return holdRoot(held, false);
  }
  if (rootFound_ == RootFound::Unmarked && otherItem(held.identity(), unmarkedFolder_)) {
    VXLogError("the sync folder %@ is missing: another folder is at its path", held.path());
    return holdRoot(held, false);
  }
  if (rootFound_ != RootFound::Marked) return rootFound_ != RootFound::Missing;
  const std::optional<std::string> mark = readRootMarkAt(held.fd());
  if (mark && *mark == rootMarkID_) return true;
  VXLogError("the sync folder %@ is missing: its mark is gone", held.path());
  return holdRoot(held, false);
}

int32_t SyncManager::restartTaskProcessor(std::chrono::milliseconds firstCheck) {
  revertDiffCheckTime();
  ctx_.db.rollbackToNormalStatus();
  processor_->restart();
  // The resume below takes the transfers kept after a failing service too.
  (void)processor_->takeKeptTransfers();
  keptTransfers_.clear();
  keptTransfersDue_ = false;
  int32_t r = resumeBrokenTransfer();
  // A restart retires any chain still running: one chain at a time.
  ++chain_;
  chainScheduled_ = false;
  backoff_ = std::chrono::milliseconds(1000);
  scheduleCheck(firstCheck);
  return r;
}

void SyncManager::reCheckDiffLater() { scheduleCheck(std::chrono::milliseconds(1000)); }

void SyncManager::scheduleCheck(std::chrono::milliseconds delay) {
  if (shutDown_) return;
  uint64_t chain = chain_;
  chainScheduled_ = true;
  queue_->after(delay, [this, chain] { checkBody(chain); });
}

void SyncManager::checkDeltaDiff() {
  uint64_t chain = 0;
  runOnQueue([&] { chain = chain_; });
  queue_->async([this, chain] { checkBody(chain); });
}

void SyncManager::revertDiffCheckTime() {
  checkNewMessageTime_.store(0);
  checkGroupDiffTime_.store(0);
  checkServerDiffTime_.store(0);
  checkTodoTaskTime_.store(0);
  checkLocalDiffTime_.store(0);
}

namespace {

// The name of a dated folder of kept files: "yyyy-MM-dd".
bool isDateName(const std::string& name) {
  if (name.size() != 10) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

}  // namespace

int32_t SyncManager::clearAllCache(const std::string& keptSince,
                                   const std::vector<std::string>& purgeable) {
  const std::string cache = ctx_.sources.getCachePath();
  // The folder this start checked, never what its path leads to now.
  const localfs::HeldRoot root = syncRootOf(ctx_);
  if (cache.empty() || !root.held()) return kQVSuccess;
  // Walked from the root without following links: a link planted at the
  // cache name (or inside the cache) is removed as a link, and what it
  // points to stays untouched.
  localfs::ItemStat st;
  if (localfs::statItem(root, cache, st) == 0 && st.isSymlink) {
    VXLogError("the cache folder %@ is a link; removing the link, not what it points to", cache);
    (void)localfs::removeFile(root, cache.substr(0, cache.size() - 1));
  }
  // Copies into the root build in staging folders here: those whose copy
  // died (a killed process) go, and no staging folder counts as kept files.
  removeAbandonedCopyStagings(root.fd());
  const std::set<std::string> gone(purgeable.begin(), purgeable.end());
  // Replaced files a program may still write into: what it writes later is
  // the user's and comes back beside the file once it lets go, however old
  // the folder that holds it (the list outlives restarts).
  std::set<std::string> stillListed;
  {
    std::vector<KeptOpenFileRow> rows;
    (void)ctx_.db.getKeptOpenFiles(rows);
    for (const auto& row : rows) stillListed.insert(row.keptPath);
  }
  const auto holdsListed = [&](const std::string& folder) {
    auto it = stillListed.lower_bound(folder + "/");
    return it != stillListed.end() && it->starts_with(folder + "/");
  };
  std::vector<std::string> names;
  (void)localfs::listNames(root, cache, names);
  size_t keptFiles = 0;
  size_t expired = 0;
  for (const auto& name : names) {
    const std::string path = cache + name;
    localfs::ItemStat item;
    if (localfs::statItem(root, path, item) != 0) continue;
    if (!item.isDir || item.isSymlink) {
      // Download files: the service holds their content.
      (void)localfs::removeFile(root, path);
      continue;
    }
    if (isCopyStagingName(name)) continue;  // a living copy's
    const bool overdue = isDateName(name) && name < keptSince;
    if (overdue && !holdsListed(name)) {
      // Kept longer than the user is told they are: all of it goes.
      std::vector<std::string> inside;
      (void)localfs::listNames(root, path, inside);
      if (localfs::removeTree(root, path) == 0) {
        expired += inside.size();
        continue;
      }
    }
    // A dated folder of kept deleted files. Only files whose content a
    // synchronised file still holds go (and, from an overdue folder, all
    // but the listed ones); the others may be all that is left of what the
    // service deleted (the same goes for anything the index does not know,
    // such as a file kept just before a crash).
    std::vector<std::string> inside;
    (void)localfs::listNames(root, path, inside);
    size_t left = 0;
    for (const auto& child : inside) {
      const std::string relative = name + "/" + child;
      const bool goes = stillListed.count(relative) == 0 && (overdue || gone.count(relative) != 0);
      if (!goes || localfs::removeTree(root, path + "/" + child) != 0) {
        ++left;
      } else if (overdue) {
        ++expired;
      }
    }
    if (left == 0) {
      (void)localfs::removeTree(root, path);
    } else {
      keptFiles += left;
    }
  }
  if (int e = localfs::makeDirs(root, cache); e != 0) {
    VXLogError("could not create the cache folder %@ (errno %d)", cache, e);
  }
  if (expired > 0) {
    VXLogInfo("%lld files deleted on the service were kept for more than %d days: removed",
              static_cast<long long>(expired), kKeptFileDays);
  }
  if (keptFiles > 0) {
    VXLogInfo(
        "%lld files deleted on the service are kept in the dated folders of %@: nothing "
        "else holds their content",
        static_cast<long long>(keptFiles), cache);
  }
  return kQVSuccess;
}

void SyncManager::contentReadEnded() {
  if (std::exchange(contentReadShown_, false)) ctx_.logger.clearTooltip(kTooltipMain);
}

void SyncManager::endChainWith(int32_t code) {
  // Whatever the code leads to shows a state of its own.
  contentReadShown_ = false;
  chainScheduled_ = false;
  ctx_.sources.releaseHeldRoot();
  errorCallback(code);
}

bool SyncManager::otherWorkWaits() {
  // Asked on copies of the stamps: only the check that does the work
  // moves them.
  int64_t stamp = checkNewMessageTime_.load();
  if (serverListener_.isNewMessageAvailable(stamp)) return true;
  stamp = checkGroupDiffTime_.load();
  if (serverListener_.isGroupChanged(stamp)) return true;
  stamp = checkServerDiffTime_.load();
  std::vector<int64_t> ids;
  if (mergePullDue_ || serverListener_.isModified(stamp, ids)) return true;
  stamp = checkLocalDiffTime_.load();
  return localListener_.isModified(stamp);
}

// One check. A check of a retired chain does nothing.
void SyncManager::checkBody(uint64_t chain) {
  if (shutDown_ || chain != chain_) return;
  chainScheduled_ = false;

  int32_t recorded = errorCode_.load();
  if (recorded != 0) {
    endChainWith(recorded);
    return;
  }
  // Items that failed have waited long enough: this check runs the looks
  // that make their tasks anew (all of them in one pass), not a full pass,
  // and goes on with the transfers a failing service cut off.
  if (processor_->isSafeToAppendTasks()) {
    const uint8_t due = processor_->takeDueItemRetry();
    if (due & kPassLocal) checkLocalDiffTime_.store(0);
    if (due & kPassServer) checkServerDiffTime_.store(0);
    if (due & kPassGroups) checkGroupDiffTime_.store(0);
    if (due != 0) keptTransfersDue_ = true;
    // Files a scan left waiting for their content are compared again.
    if (contentReads_.takeFinished()) checkLocalDiffTime_.store(0);
  }
  int32_t r = kQVNothingToDo;
  const int64_t oldGroupStamp = checkGroupDiffTime_.load();
  const int64_t oldServerStamp = checkServerDiffTime_.load();
  const int64_t oldLocalStamp = checkLocalDiffTime_.load();

  int64_t stamp = checkNewMessageTime_.load();
  bool newMessage = serverListener_.isNewMessageAvailable(stamp);
  checkNewMessageTime_.store(stamp);
  if (newMessage) {
    ctx_.hub.startSyncing();
    r = fetchNewMessage();
    if (r != kQVSuccess) {
      ctx_.logger.setTooltipText(kTooltipError, MovariAPIClient::getErrorDescription(r));
      endChainWith(r);
      return;
    }
  }

  if (!processor_->isSafeToAppendTasks()) {
    reCheckDiffLater();
    return;
  }
  // A file whose move or rename was sent without its answer coming in is
  // found on the service first: pulled before, its new place would read as
  // a change from another device, and scanned before, its local file as a
  // new one.
  if (int32_t settled = settleFileSteps(); settled != kQVSuccess) {
    ctx_.logger.setTooltipText(kTooltipError, MovariAPIClient::getErrorDescription(settled));
    endChainWith(settled);
    return;
  }
  // Transfers a failing service cut off go on before anything new is
  // pulled or scanned: their rows hide their items from both.
  if (resumeKeptTransfersIfDue()) {
    reCheckDiffLater();
    return;
  }
  // Replaced files a program held open for writing: what it wrote since
  // becomes a conflict copy once it lets go, and the local scan of a later
  // check sends it up.
  if (ctx_.keptOpenFiles) (void)ctx_.keptOpenFiles->lookAgainIfDue(ctx_);

  stamp = checkGroupDiffTime_.load();
  bool groupChanged = serverListener_.isGroupChanged(stamp);
  checkGroupDiffTime_.store(stamp);
  if (groupChanged) {
    ctx_.hub.startSyncing();
    ctx_.logger.setTooltipText(kTooltipMain, kIndexSvrGroupDiffTooltip);
    r = pullSvrGroupDiff();
  }

  if (r == kQVNothingToDo) {
    std::vector<int64_t> ids;
    stamp = checkServerDiffTime_.load();
    bool modified = serverListener_.isModified(stamp, ids);
    checkServerDiffTime_.store(stamp);
    // A merge that began pulls at once, whatever the service reported.
    if (modified || mergePullDue_) {
      ctx_.hub.startSyncing();
      ctx_.logger.setTooltipText(kTooltipMain, kIndexSvrDiffTooltip);
      r = pullSvrDiff(ids);
    }
  }

  if (r == kQVNothingToDo) {
    int64_t todoStamp = checkTodoTaskTime_.load();
    bool retry = processor_->isNeedRetryTodoTask(todoStamp);
    checkTodoTaskTime_.store(todoStamp);
    if (retry) {
      processor_->processTodoTask();
      reCheckDiffLater();
      return;
    }
    if (localListener_.isInFallback() != localFallbackShown_) {
      // Local changes are found by a rescan every 30 s: the user is told
      // once, and the word goes when the watcher sees everything again.
      localFallbackShown_ = !localFallbackShown_;
      if (localFallbackShown_) {
        ctx_.logger.setTooltipText(kTooltipWarning, kLocalWatchFallbackTooltip);
      }
    }
    stamp = checkLocalDiffTime_.load();
    bool localChanged = localListener_.isModified(stamp);
    checkLocalDiffTime_.store(stamp);
    if (localChanged) {
      ctx_.hub.startSyncing();
      ctx_.logger.setTooltipText(kTooltipMain, kIndexLocalGroupDiffTooltip);
      r = scanLocalGroupDiff();
      if (r == kQVNothingToDo) {
        ctx_.hub.startSyncing();
        ctx_.logger.setTooltipText(kTooltipMain, kIndexLocalDiffTooltip);
        r = scanLocalDiff();
      }
    }
  }

  if (r == kQVNothingToDo) {
    // Idle: the folder is not held between passes (see releaseHeldRoot()).
    ctx_.sources.releaseHeldRoot();
    if (processor_->getTodoTasksCount() == 0 && !processor_->hasItemsBackingOff() &&
        keptTransfers_.empty()) {
      keepAccessTokenValid();
      processor_->releaseResources();
      if (contentReads_.busy()) {
        // Files left out of the scan's batch while their content is read
        // are work under way, not items that wait: the user sees syncing,
        // and what it is busy with. A later scan takes them in.
        if (!std::exchange(contentReadShown_, true)) ctx_.hub.startSyncing();
        ctx_.logger.setTooltipText(kTooltipMain, kReadingContentTooltip);
      } else {
        contentReadEnded();
        // A local name parked as the twin of a sibling is not synchronised,
        // nor is what a folder link that waits led to: "finish" would hide
        // them. The link's warning stays on while it waits, whatever
        // tasks ran meanwhile.
        const std::string* linkWait = nullptr;
        for (const auto& [space, warnings] : linkWaits_) {
          if (!warnings.empty()) {
            linkWait = &warnings.front();
            break;
          }
        }
        if (linkWait) ctx_.logger.setTooltipText(kTooltipWarning, *linkWait);
        if (localNamesParked_ || linkWait) {
          ctx_.hub.partialSyncing();
        } else {
          ctx_.hub.finishSyncing();
        }
      }
    } else {
      contentReadEnded();
      ctx_.hub.partialSyncing();
    }
  } else if (r != kQVTasksQueued && r != kQVSuccess) {
    // Nothing of this check's pull or scan was queued: the stamps go back,
    // so the change it was asked about is looked at again by a later check.
    checkGroupDiffTime_.store(oldGroupStamp);
    checkServerDiffTime_.store(oldServerStamp);
    checkLocalDiffTime_.store(oldLocalStamp);
    // The user sees why syncing stopped; the state machine decides what
    // happens next (and keeps checking when nothing else will).
    if (r != kQVRootDirMissing) {
      ctx_.logger.setTooltipText(kTooltipError, MovariAPIClient::getErrorDescription(r));
    }
    endChainWith(r);
    return;
  }
  backoff_ = std::chrono::milliseconds(1000);
  reCheckDiffLater();
}

void SyncManager::keepAccessTokenValid() {
  auto now = ctx_.clock.now();
  if (now - timestampForRefreshingToken_ <= kTokenRefreshInterval) return;
  if (ctx_.hub.refreshAccessToken() == kQVSuccess) timestampForRefreshingToken_ = now;
}

int32_t SyncManager::fetchNewMessage() {
  std::vector<MessageInfo> messages;
  int32_t r = ctx_.client.getAllMessageSync(ctx_.sources.curUserID(), messages);
  if (!messages.empty()) {
    const MessageInfo& m = messages.front();
    ctx_.hub.showDesktopNotify(kQVNewMessageArrivedTitleString, "",
                               stringWithFormat(kQVNewMessageArrivedBodyString, m.content),
                               m.jumpingURL);
  }
  return r;
}

}  // namespace vx
