/*
 * Loads the user, the root folder and the joined spaces from the store, keeps them in memory, and
 * builds from them the paths and identifiers handed to the listeners. The root is kept twice:
 * rootPath_ for the sync side, and a locked copy from which heldRoot() makes its hold when none
 * fits. Joining, leaving and renaming a space change the in-memory map and the store together, and
 * joining and leaving also change the push connection.
 */
#include "sync/tasks/SyncSourceDataManager.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/base/Log.h"
#include "foundation/base/PathSafety.h"
#include "foundation/records/TextOrder.h"
#include "foundation/records/UserSettingInfo.h"
#include "foundation/store/DBAccessor.h"
#include "platform/FolderCustomIcon.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/SyncSourceListeners.h"

namespace vx {

namespace {

// Accepts the text only when strtoll consumes all of it and the value fits: "42" gives 42, while
// "42x" stops at the x and fails. errno is cleared first because strtoll leaves it alone on
// success, so an old ERANGE would look like an overflow. On failure `out` keeps its value.
bool parseInt64(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  out = v;
  return true;
}

// Deletes one file the engine put into a team space's folder. unlink never
// follows the last component; the folder itself must not be reached
// through a planted link, which isFreeOfSymlinksBelowRoot checks.
void removeGroupFile(const std::string& rootPath, const std::string& path) {
  if (!isFreeOfSymlinksBelowRoot(rootPath, path)) {
    VXLogError("not removing %s: a link lies on its way", path);
    return;
  }
  // A file that is already absent is the wanted result, so ENOENT is not logged.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    VXLogInfo("could not remove %s: %s", path, std::strerror(errno));
  }
}

}  // namespace

SyncSourceDataManager::SyncSourceDataManager(DBAccessor& db, MovariAPIClient& client,
                                             SyncSourceListeners* listeners,
                                             RecordFileHelper* recentFiles)
    : db_(db), client_(client), listeners_(listeners), recentFiles_(recentFiles) {}

// Starts from a cleared state, so a user, root or space from an earlier start cannot linger when
// the store no longer has it. The order matters: the user identifier selects the settings, the
// settings give the root, and the listeners need both the root and the loaded sources.
void SyncSourceDataManager::initAllData() {
  curUserID_ = 0;
  rootPath_.clear();
  syncSources_.clear();

  std::string text;
  if (db_.getGlobalSetting("curUserID", text) == kQVSuccess) {
    int64_t id = 0;
    if (parseInt64(text, id)) {
      curUserID_ = id;
    } else {
      VXLogError("the stored current user is not a number");
    }
  }
  std::string https;
  if (db_.getGlobalSetting("isHttps", https) == kQVSuccess) {
    // Any stored text other than "1" or "true" switches HTTPS off; without a stored setting the
    // client keeps the mode it has.
    client_.setHttps(https == "1" || https == "true");
  }

  UserSettingInfo settings;
  settings.userID = curUserID_;
  if (curUserID_ != kQVInvalidID) db_.getUserSettingInfo(settings);
  rootPath_ = settings.rootDir;
  // Every path below is built as rootPath + name: keep the folder form.
  if (!rootPath_.empty() && rootPath_.back() != '/') rootPath_ += '/';
  {
    std::lock_guard lock(sharedRootMutex_);
    // Written once, with the finished root: the clearing at the top touches only rootPath_, so
    // other threads go on reading the previous root until here.
    sharedRoot_ = rootPath_;
  }

  db_.initWithUserID(curUserID_, rootPath_);
  if (curUserID_ != kQVInvalidID) db_.loadGroupInfo(curUserID_, syncSources_);
  // Until a pull reads the service's version again, the newest one known is
  // the stored one: copying the server version over must not forget it.
  for (auto& [id, source] : syncSources_) source.serverVersion = source.localVersion;

  if (listeners_) {
    listeners_->startLocal(getListenPaths(), getExcludePaths());
    listeners_->startServer(curUserID_, getOtherTargetUserIDs());
  }
  if (recentFiles_) recentFiles_->initWith(rootPath_);
}

// Takes the path as given, so it must already end with "/": names are appended directly, and
// "/data/sync" would give a cache path beginning "/data/sync.movari". The hold is not touched
// here; heldRoot() notices the changed path on its next call.
void SyncSourceDataManager::setRootPath(std::string path) {
  rootPath_ = std::move(path);
  std::lock_guard lock(sharedRootMutex_);
  sharedRoot_ = rootPath_;
}

std::string SyncSourceDataManager::sharedRootPath() const {
  std::lock_guard lock(sharedRootMutex_);
  return sharedRoot_;
}

localfs::HeldRoot SyncSourceDataManager::heldRoot() const {
  std::lock_guard lock(sharedRootMutex_);
  // Passing the root through none() compares two paths as HeldRoot itself reports them, not a raw
  // string with a converted one.
  const std::string wanted = localfs::HeldRoot::none(sharedRoot_).path();
  // A hold for the same path is returned as it is, even one that holds nothing, so a failed check
  // is not undone by opening the folder again. A hold set for another path is replaced here.
  if (!heldRoot_ || heldRoot_->path() != wanted) {
    heldRoot_ = sharedRoot_.empty() ? localfs::HeldRoot::none(sharedRoot_)
                                    : localfs::HeldRoot::open(sharedRoot_);
  }
  return *heldRoot_;
}

void SyncSourceDataManager::setHeldRoot(localfs::HeldRoot root) {
  std::lock_guard lock(sharedRootMutex_);
  heldRoot_ = std::move(root);
}

void SyncSourceDataManager::releaseHeldRoot() {
  std::lock_guard lock(sharedRootMutex_);
  heldRoot_.reset();
}

void SyncSourceDataManager::stop() {
  if (listeners_) listeners_->stopAll();
}

// The team-space folders used in this class are all built here, so the name check sits in one
// place. Callers test for the empty result before using it as a prefix, since a file name appended
// to "" would be a relative path.
std::string SyncSourceDataManager::groupRootDir(const std::string& groupName) const {
  if (rootPath_.empty() || !isSafeFileName(groupName)) return {};
  return rootPath_ + kLocalGroupRootDir + "/" + groupName + "/";
}

std::string SyncSourceDataManager::getRootDir(int64_t targetUserID) const {
  // The personal space is answered before the lookup, so it needs no entry in the map.
  if (targetUserID == curUserID_) return rootPath_;
  auto it = syncSources_.find(targetUserID);
  if (it == syncSources_.end()) return {};
  return groupRootDir(it->second.groupName);
}

std::string SyncSourceDataManager::getCachePath() const {
  // Without a root there is no cache folder; a bare relative name would
  // point into whatever the working folder is.
  if (rootPath_.empty()) return {};
  return rootPath_ + kLocalCacheDir + "/";
}

void SyncSourceDataManager::getLocalGroups(std::vector<GroupInfo>& out) const {
  out.clear();
  for (const auto& [id, source] : syncSources_) {
    // The map may also hold the user's own entry, which is not a team space.
    if (id == curUserID_) continue;
    GroupInfo g;
    g.groupID = source.userID;
    g.groupName = source.groupName;
    out.push_back(std::move(g));
  }
}

std::vector<int64_t> SyncSourceDataManager::getOtherTargetUserIDs() const {
  std::vector<int64_t> ids;
  for (const auto& [id, source] : syncSources_) {
    if (id != curUserID_) ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> SyncSourceDataManager::getListenPaths() const {
  if (rootPath_.empty()) return {};
  return {rootPath_};
}

std::vector<std::string> SyncSourceDataManager::getExcludePaths() const {
  if (rootPath_.empty()) return {};
  // The sync folder's mark is the engine's own: writing it (or failing to,
  // on a full disk) is no change of the user's to look at.
  return {getCachePath(), rootPath_ + kRootMarkFileName, rootPath_ + kRootMarkAsideName};
}

int64_t SyncSourceDataManager::getLocalVersion(int64_t targetUserID) const {
  auto it = syncSources_.find(targetUserID);
  return it == syncSources_.end() ? 0 : it->second.localVersion;
}

void SyncSourceDataManager::setLocalVersion(int64_t targetUserID, int64_t localVersion,
                                            bool needFlush) {
  auto it = syncSources_.find(targetUserID);
  if (it == syncSources_.end()) {
    VXLogError("no sync source %lld; local version not set", static_cast<long long>(targetUserID));
    return;
  }
  it->second.localVersion = localVersion;
  // Without the flush only the copy in memory moves, and the next start reads the older version
  // back from the store.
  if (needFlush) db_.setLocalVersion(targetUserID, localVersion);
}

void SyncSourceDataManager::setServerVersion(int64_t targetUserID, int64_t serverVersion) {
  auto it = syncSources_.find(targetUserID);
  if (it == syncSources_.end()) {
    VXLogError("no sync source %lld; server version not set", static_cast<long long>(targetUserID));
    return;
  }
  // Kept in memory only; it reaches the store once updateLocalVersionToServerVersion() copies it
  // into the local version.
  it->second.serverVersion = serverVersion;
}

// With local version 7 and server version 9, both end as 9 and 9 is stored. A source not pulled
// since the start keeps its number, because initAllData() set its server version from the local
// one. setLocalVersion() changes values but adds or removes no entry, so the loop's iterator stays
// valid.
void SyncSourceDataManager::updateLocalVersionToServerVersion() {
  for (auto& [id, source] : syncSources_) setLocalVersion(id, source.serverVersion, true);
}

void SyncSourceDataManager::addSyncSource(int64_t targetUserID, const std::string& userName,
                                          int32_t userType) {
  if (targetUserID == kQVInvalidID || !isSafeFileName(userName)) {
    VXLogError("refused to join team space %lld: its folder name is not usable",
               static_cast<long long>(targetUserID));
    return;
  }
  SyncSource source;
  source.userID = targetUserID;
  source.groupName = userName;
  source.userType = userType;
  // Joining a space that is already in the map replaces its whole record, versions included.
  syncSources_[targetUserID] = source;
  db_.addGroup(source, false);
  if (listeners_) listeners_->addConn(targetUserID, true);
}

int32_t SyncSourceDataManager::removeSyncSource(int64_t targetUserID) {
  auto it = syncSources_.find(targetUserID);
  if (it != syncSources_.end()) {
    // Worked out before the erase below, because the folder name lives in the entry.
    std::string dir = groupRootDir(it->second.groupName);
    if (!dir.empty()) {
      removeGroupFile(rootPath_, dir + kGroupMarkerFileName);
      removeGroupFile(rootPath_, dir + kGroupIconFileName);
      // The icon belongs to the folder itself, so the way to it is checked again here instead of
      // relying on the checks made for the two files.
      if (!folderIconImage_.empty() && isFreeOfSymlinksBelowRoot(rootPath_, dir)) {
        (void)platform::clearFolderCustomIcon(dir, gioProgram_);
      }
    }
    syncSources_.erase(it);
  }
  // The store rows and the push connection go even when this run had no
  // source loaded for the space (for example a space left twice).
  db_.removeGroup(targetUserID);
  if (listeners_) listeners_->removeConn(targetUserID);
  return kQVSuccess;
}

int32_t SyncSourceDataManager::renameSyncSource(int64_t targetUserID,
                                                const std::string& newGroupName,
                                                int32_t direction) {
  (void)direction;
  auto it = syncSources_.find(targetUserID);
  if (it == syncSources_.end()) {
    VXLogError("no sync source %lld to rename", static_cast<long long>(targetUserID));
    return kQVSuccess;
  }
  // Both paths are needed before the name changes: the old one can only be derived from the name
  // about to be overwritten. If either is unusable, neither the map nor the store is touched.
  std::string oldPath = groupRootDir(it->second.groupName);
  std::string newPath = groupRootDir(newGroupName);
  if (oldPath.empty() || newPath.empty()) {
    VXLogError("refused to rename team space %lld: a folder name is not usable",
               static_cast<long long>(targetUserID));
    return kQVSuccess;
  }
  it->second.groupName = newGroupName;
  db_.migrateGroup(targetUserID, rootPath_, newGroupName, oldPath, newPath);
  return kQVSuccess;
}

int32_t SyncSourceDataManager::ignoreSyncSource(int64_t targetUserID) {
  auto it = syncSources_.find(targetUserID);
  if (it == syncSources_.end() || targetUserID == curUserID_) {
    VXLogError("no team space %lld to exclude", static_cast<long long>(targetUserID));
    return kQVSuccess;
  }
  std::string dir = groupRootDir(it->second.groupName);
  // A space without a usable folder has nothing to exclude but is still removed below.
  if (!dir.empty()) {
    std::vector<std::string> excluded;
    db_.getExcludeDirs(excluded);
    // The stored list reads back lower-cased; an entry already there for
    // this folder is not added twice.
    std::string lower = records::lowercased(dir);
    bool present = false;
    // Both sides are lower-cased, so "/s/team/" read back from the store matches a folder
    // "/S/Team/".
    for (const auto& e : excluded) present = present || records::lowercased(e) == lower;
    if (!present) {
      excluded.push_back(dir);
      db_.setExcludeDirs(excluded, curUserID_);
    }
  }
  // Comes last because it erases the entry that the folder path was derived from.
  return removeSyncSource(targetUserID);
}

}  // namespace vx
