// Server pulls and local scans: each lists one side, compares it with the
// store through an analyser and hands the tasks to the processor as one
// batch. -1 nothing to do, -2 queued, else the error code (nothing queued).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>

#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/QVLogger.h"
#include "foundation/base/RegularFile.h"
#include "foundation/base/SyncScope.h"
#include "foundation/records/TextOrder.h"
#include "foundation/store/DBAccessor.h"
#include "foundation/store/LocalFolderNames.h"
#include "sdk/MovariAPIClient.h"
#include "sync/engine/DownloadTaskAnalyzer.h"
#include "sync/engine/LocalDiffListener.h"
#include "sync/engine/PathTransHelper.h"
#include "sync/engine/SyncManager.h"
#include "sync/engine/SyncManagerTexts.h"
#include "sync/engine/UploadTaskAnalyzer.h"
#include "sync/tasks/DownDelDirTask.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/GroupTasks.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/UpMoveFileTask.h"
#include "sync/tasks/UpRenameFileTask.h"

namespace vx {

namespace {

// A file row's size or times differ from the file found: its content
// changed since it was synchronised.
bool changedBetween(const QVFileInfo& row, const QVFileInfo& now) {
  return row.fileSize != now.fileSize || row.fileModifyTime != now.fileModifyTime;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The identifier in a marker file: decimal digits only (a leading "-" is
// allowed), nothing else.
// Whatever else has the marker's name (a FIFO) is not waited on.
bool readMarker(const std::string& path, int64_t& id) {
  const int fd = openRegularFile(path, O_RDONLY);
  if (fd < 0) return false;
  char buffer[21];
  ssize_t n = 0;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0 || static_cast<size_t>(n) == sizeof buffer) return false;
  const std::string text(buffer, static_cast<size_t>(n));
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  id = v;
  return true;
}

std::vector<std::string> listNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool liesBelow(const std::string& path, const std::string& prefix) {
  return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::vector<std::string> SyncManager::getExcludeDirsForTargetUserID(
    int64_t targetUserID, const std::vector<std::string>& wholeExcludeDirs) {
  std::vector<std::string> out;
  std::string root = records::lowercased(ctx_.sources.getRootDir(targetUserID));
  if (targetUserID == ctx_.sources.curUserID()) {
    // With the "/", a user folder whose name merely begins with one of
    // these names is still part of the personal space.
    std::string base = records::lowercased(ctx_.sources.rootPath());
    out.push_back(base + records::lowercased(kLocalGroupRootDir) + "/");
    out.push_back(base + records::lowercased(kLocalCacheDir) + "/");
  }
  if (root.empty()) return out;
  for (const auto& e : wholeExcludeDirs) {
    if (e.starts_with(root)) out.push_back(e);
  }
  return out;
}

int32_t SyncManager::scanLocalDiff() {
  // A root folder that is gone, or is no longer the folder synced (an empty
  // folder or mount point, a link), is never read as "everything was
  // deleted"; the processor checks again before the batch becomes tasks.
  if (!rootIntact(ctx_.sources.rootPath())) return kQVRootDirMissing;
  const std::vector<std::string> whole = readExcludeDirs();
  TaskList batch;
  size_t parked = 0;
  // Contents read for an earlier scan that this one no longer asks for go.
  contentReads_.sweep();
  // Folders whose rows wait for the merge of a pull are left alone.
  const std::vector<std::string> waiting = untrusted_.waiting();
  // The links found waiting by this scan; a space it leaves alone keeps
  // what its last scan found.
  std::map<int64_t, std::vector<std::string>> linkWaits;
  auto scanOne = [&](int64_t id, const std::string& root) {
    if (root.empty()) return;
    if (std::any_of(waiting.begin(), waiting.end(),
                    [&](const std::string& w) { return liesBelow(root, w); })) {
      if (auto kept = linkWaits_.find(id); kept != linkWaits_.end()) linkWaits[id] = kept->second;
      return;
    }
    std::vector<QVDirInfo> folders;
    std::vector<QVFileInfo> files;
    ctx_.db.getLocalDirForTargetUser(id, true, folders, files);
    std::vector<std::string> ex = getExcludeDirsForTargetUserID(id, whole);
    for (const auto& w : waiting) {
      if (liesBelow(w, root)) ex.push_back(records::lowercased(w));
    }
    filterDir(folders, files, ex);
    // Rows of names the scan ignores (fetched by an older version) are not
    // local deletions: the scan just does not look at them.
    dropIgnoredNames(folders, files, nullptr);
    // A folder whose creation waits parked (its row still pending) holds
    // what lies below it back: sent now, each item would find no parent on
    // the service and be cancelled, and the cancel calls for the next scan.
    // A folder whose local deletion is parked (the service deleted it) is
    // no such wait: what the user adds there must reach the service, and
    // the first item sent clears the parked row, so the folder is made
    // again on the service.
    std::vector<std::string> waiting;
    for (const auto& d : folders) {
      if (d.dirSyncState != 0 && d.dirSyncState != kParkedSyncState) {
        waiting.push_back(d.dirAbsPath);
      }
    }
    const size_t first = batch.size();
    std::vector<std::string> warnings;
    FolderIdentities& identities = folderIdentities_[id];
    identities.loadFrom(ctx_.db, id);
    FileIdentities& fileIdentities = fileIdentities_[id];
    fileIdentities.loadFrom(ctx_.db, id);
    LinkTargets& links = linkTargets_[id];
    links.loadFrom(ctx_.db, id);
    UploadTaskAnalyzer::getTask(ctx_, id, root, ex, folders, files, batch, &warnings, &parked,
                                &identities, &fileIdentities, &contentReads_, &links);
    identities.saveTo(ctx_.db, id);
    fileIdentities.saveTo(ctx_.db, id);
    links.saveTo(ctx_.db, id);
    for (const auto& [link, folder] : links.takeElsewhere()) mergeLinkedFolder(id, link, folder);
    linkWaits[id] = links.takeWaiting();
    for (const auto& w : warnings) ctx_.logger.setTooltipText(kTooltipWarning, w);
    if (!waiting.empty()) {
      auto below = [&](const TaskPtr& t) {
        auto added = t->getAddPartPath();
        return added && std::any_of(waiting.begin(), waiting.end(), [&](const std::string& w) {
                 return added->size() > w.size() && added->starts_with(w);
               });
      };
      batch.erase(
          std::remove_if(batch.begin() + static_cast<std::ptrdiff_t>(first), batch.end(), below),
          batch.end());
    }
  };
  scanOne(ctx_.sources.curUserID(), ctx_.sources.rootPath());
  std::vector<GroupInfo> groups;
  ctx_.sources.getLocalGroups(groups);
  for (const auto& g : groups) scanOne(g.groupID, ctx_.sources.getRootDir(g.groupID));
  // Parked names are work left undone: the idle report says so.
  localNamesParked_ = parked > 0;
  // The scan listed the folder it held; when the path leads elsewhere by
  // now, what it found is no pass to act on.
  if (!rootStillHeld()) return kQVRootDirMissing;
  // What the scans followed through links is watched from now on (the
  // watcher reports the links it takes up as a change: what happened there
  // before its watch existed is looked at by the next scan).
  std::vector<std::pair<std::string, DiskIdentity>> followed;
  for (const auto& [space, links] : linkTargets_) {
    followed.insert(followed.end(), links.followed().begin(), links.followed().end());
  }
  localListener_.followLinks(std::move(followed));
  linkWaits_ = std::move(linkWaits);
  if (batch.empty()) return kQVNothingToDo;
  // A folder moved or renamed is matched by its shape alone, so an edit of
  // a file inside it, made before this scan, rides along unseen: the task
  // carries the store rows over with their old sizes and times. No file
  // event is left to call for another look, so the next check scans again
  // and finds the edit at the new path.
  // A file renamed or moved that was edited too goes the same way: the
  // rename keeps its row's size and times, and the next scan sends the
  // content as a new version.
  const bool relocatedWithChanges = std::any_of(batch.begin(), batch.end(), [](const TaskPtr& t) {
    const int32_t type = t->taskType();
    if (type == kUpMoveDirTask || type == kUpRenameDirTask) return true;
    if (type == kUpMoveFileTask) {
      const auto& m = static_cast<const UpMoveFileTask&>(*t);
      return changedBetween(m.oldFileInfo(), m.theNewFileInfo());
    }
    if (type == kUpRenameFileTask) {
      const auto& r = static_cast<const UpRenameFileTask&>(*t);
      return changedBetween(r.oldFileInfo(), r.theNewFileInfo());
    }
    return false;
  });
  if (relocatedWithChanges) checkLocalDiffTime_.store(0);
  VXLogInfo(kAddUpTasksLog, static_cast<long>(batch.size()));
  return processor_->addTasks(batch, 0, ctx_.sources.rootPath());
}

int32_t SyncManager::scanLocalGroupDiff() {
  // Without the sync folder every team-space folder looks deleted.
  if (!rootIntact(ctx_.sources.rootPath())) return kQVRootDirMissing;
  const std::vector<std::string> whole = readExcludeDirs();
  const std::string groupRoot = ctx_.sources.rootPath() + kLocalGroupRootDir + "/";
  if (contains(whole, records::lowercased(groupRoot))) return kQVNothingToDo;
  // A team-space folder missing from a folder whose rows wait for a merge
  // is fetched by that merge, not left.
  const std::vector<std::string> waiting = untrusted_.waiting();
  if (std::any_of(waiting.begin(), waiting.end(), [&](const std::string& w) {
        return liesBelow(groupRoot, w) || liesBelow(w, groupRoot);
      })) {
    return kQVNothingToDo;
  }

  std::vector<GroupInfo> groups;
  ctx_.sources.getLocalGroups(groups);
  std::vector<GroupInfo> missing;
  for (const auto& g : groups) {
    std::string dir = ctx_.sources.getRootDir(g.groupID);
    if (!dir.empty() && !isFolder(dir)) missing.push_back(g);
  }
  if (missing.empty()) return kQVNothingToDo;

  std::vector<std::string> names = listNames(groupRoot);
  TaskList batch;
  for (const auto& g : missing) {
    bool matched = false;
    for (const auto& name : names) {
      int64_t id = 0;
      if (readMarker(groupRoot + name + "/" + kGroupMarkerFileName, id) && id == g.groupID) {
        batch.push_back(std::make_shared<UpRenameGroupTask>(ctx_, g, name));
        matched = true;
        break;
      }
    }
    if (matched) continue;
    std::string oldDir = records::lowercased(groupRoot + g.groupName + "/");
    if (!contains(whole, oldDir)) batch.push_back(std::make_shared<UpRemoveGroupTask>(ctx_, g));
  }
  if (batch.empty()) return kQVNothingToDo;
  return processor_->addTasks(batch, 0, ctx_.sources.rootPath());
}

int32_t SyncManager::pullSvrGroupDiff() {
  const std::vector<std::string> whole = readExcludeDirs();
  const std::string groupRoot = ctx_.sources.rootPath() + kLocalGroupRootDir + "/";
  if (contains(whole, records::lowercased(groupRoot))) return kQVNothingToDo;
  std::vector<GroupInfo> svr;
  int32_t r = ctx_.client.getAllGroupSync(ctx_.sources.curUserID(), svr);
  if (r != kQVSuccess) return r;
  std::vector<GroupInfo> local;
  ctx_.sources.getLocalGroups(local);
  filterGroup(svr, whole);
  filterGroup(local, whole);
  TaskList batch;
  compareGroupDiff(std::move(svr), std::move(local), batch);
  if (batch.empty()) return kQVNothingToDo;
  return processor_->addTasks(batch, 0, ctx_.sources.rootPath());
}

void SyncManager::filterGroup(std::vector<GroupInfo>& groups,
                              const std::vector<std::string>& excludeDirs) {
  const std::string t = records::lowercased(ctx_.sources.rootPath() + kLocalGroupRootDir + "/");
  auto excludedPath = [&](const std::string& name) { return t + records::lowercased(name) + "/"; };
  std::vector<GroupInfo> local;
  ctx_.sources.getLocalGroups(local);
  std::set<int64_t> localIDs;
  std::set<int64_t> excludedLocalIDs;
  for (const auto& g : local) {
    localIDs.insert(g.groupID);
    if (contains(excludeDirs, excludedPath(g.groupName))) excludedLocalIDs.insert(g.groupID);
  }
  std::erase_if(groups, [&](const GroupInfo& g) {
    if (!localIDs.count(g.groupID) && contains(excludeDirs, excludedPath(g.groupName))) {
      return true;
    }
    return excludedLocalIDs.count(g.groupID) > 0;
  });
}

void SyncManager::compareGroupDiff(std::vector<GroupInfo> svr, std::vector<GroupInfo> local,
                                   TaskList& tasks) {
  auto byID = [](const GroupInfo& a, const GroupInfo& b) { return a.compareByID(b) < 0; };
  std::sort(svr.begin(), svr.end(), byID);
  std::sort(local.begin(), local.end(), byID);
  size_t i = 0;
  size_t j = 0;
  while (i < svr.size() && j < local.size()) {
    if (svr[i].groupID < local[j].groupID) {
      tasks.push_back(std::make_shared<DownAddGroupTask>(ctx_, svr[i++]));
    } else if (local[j].groupID < svr[i].groupID) {
      tasks.push_back(std::make_shared<DownRemoveGroupTask>(ctx_, local[j++]));
    } else {
      if (svr[i].groupName != local[j].groupName) {
        tasks.push_back(std::make_shared<DownRenameGroupTask>(ctx_, local[j], svr[i]));
      }
      ++i;
      ++j;
    }
  }
  for (; i < svr.size(); ++i) tasks.push_back(std::make_shared<DownAddGroupTask>(ctx_, svr[i]));
  for (; j < local.size(); ++j) {
    tasks.push_back(std::make_shared<DownRemoveGroupTask>(ctx_, local[j]));
  }
}

int32_t SyncManager::getServerDir(int64_t targetUserID, std::vector<QVDirInfo>& svrFolders,
                                  std::vector<QVFileInfo>& svrFiles, SkippedEntries* skipped) {
  int64_t changeVersion = 0;
  int32_t r = ctx_.client.getServerDirSync(targetUserID, svrFolders, svrFiles, &changeVersion);
  if (r != kQVSuccess) return r;
  // The version this listing shows; it becomes the local version once what
  // the pull found has been applied (or nothing was to do).
  if (changeVersion > 0) ctx_.sources.setServerVersion(targetUserID, changeVersion);
  std::string root = ctx_.sources.getRootDir(targetUserID);
  PathTransHelper helper;
  if (root.empty() || !helper.completePath(root, svrFolders, &svrFiles, skipped)) {
    VXLogAssert(kUnableToCompletePath, helper.errorMsg());
    ctx_.logger.setTooltip(kTooltipWarning, kUnableToCompletePath, helper.errorMsg());
    return kQVPathIncomplete;
  }
  return kQVSuccess;
}

int32_t SyncManager::pullSvrDiff(const std::vector<int64_t>& changed) {
  mergePullDue_ = false;
  {
    // The folder this pull places into, when it passes: a copy of it put
    // in its place is merged, not trusted.
    const localfs::HeldRoot held = ctx_.sources.heldRoot();
    if (held.held() && rootStillHeld()) noteRootIdentity(held);
  }
  std::vector<int64_t> ids = changed;
  for (int64_t id : untrusted_.spacesToPull()) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  const std::vector<std::string> whole = readExcludeDirs();
  TaskList batch;
  // The spaces whose listing was taken in (for the merges they complete).
  std::vector<int64_t> pulled;
  for (int64_t id : ids) {
    std::string root = ctx_.sources.getRootDir(id);
    if (root.empty()) {
      pulled.push_back(id);  // a space without a usable folder: nothing to merge
      continue;
    }
    std::vector<QVDirInfo> svrFolders;
    std::vector<QVFileInfo> svrFiles;
    SkippedEntries skipped;
    int32_t r = getServerDir(id, svrFolders, svrFiles, &skipped);
    if (r == kQVPathIncomplete) {
      // This space's listing cannot be placed (its warning is up): nothing
      // of it is applied, and the other spaces and the local scans go on.
      VXLogError("skipped the listing of space %lld: it cannot be placed",
                 static_cast<long long>(id));
      continue;
    }
    if (r != kQVSuccess) return r;
    // A transfer kept after failing hides its file from the pull; the
    // listing tells whether the service has moved on from its version.
    dropOutdatedKeptDownloads(id, svrFiles);
    std::vector<QVDirInfo> dbFolders;
    std::vector<QVFileInfo> dbFiles;
    ctx_.db.getLocalDirForTargetUser(id, false, dbFolders, dbFiles);
    // Names the local scan ignores stay on the service untouched: not
    // fetched, and their rows are not read as deletions either.
    dropIgnoredNames(svrFolders, svrFiles, &skipped);
    dropIgnoredNames(dbFolders, dbFiles, nullptr);
    dropSkippedRecords(skipped, dbFolders, dbFiles);
    filterDir(svrFolders, svrFiles, whole);
    filterDir(dbFolders, dbFiles, whole);
    if (id == ctx_.sources.curUserID()) {
      // The team-space and cache folders never belong to the personal space.
      std::vector<std::string> own = getExcludeDirsForTargetUserID(id, {});
      filterDir(svrFolders, svrFiles, own);
      filterDir(dbFolders, dbFiles, own);
    }
    if (!untrusted_.empty()) {
      untrusted_.mergeIntoPull(ctx_.db, syncRootOf(ctx_), id, svrFolders, svrFiles, dbFolders,
                               dbFiles);
    }
    DownloadTaskAnalyzer::getTask(ctx_, id, svrFolders, svrFiles, dbFolders, dbFiles, batch);
    if (DownloadTaskAnalyzer::isAnyTaskUnfinished()) revertDiffCheckTime();
    pulled.push_back(id);
  }
  if (batch.empty()) {
    finishMerges(pulled);
    ctx_.sources.updateLocalVersionToServerVersion();
    return kQVNothingToDo;
  }
  VXLogInfo(kAddDownTasksLog, static_cast<long>(batch.size()));
  const int32_t r = processor_->addTasks(batch, 1, ctx_.sources.rootPath());
  if (r == kQVTasksQueued) finishMerges(pulled);
  return r;
}

}  // namespace vx
