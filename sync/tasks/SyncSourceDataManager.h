// The spaces the signed-in user syncs on this computer (the personal space
// and each joined team space) and where each lives below the root folder:
//   personal space  <root>/
//   team space      <root>/我的团队协作区/<groupName>/
//   cache folder    <root>/.movari.cache/
// On every engine start it reads the sources back from the store; it owns
// the change listeners for them, and when the team-space list changes (a new
// membership, a rename, leaving, the user deselecting one) it updates the
// stored list so the next start sees the same set.
//
// Team-space folder names come from the service. A name that cannot be one
// path component ("", ".", "..", or holding "/" or NUL) is never turned into
// a path: addSyncSource() and renameSyncSource() refuse it, and getRootDir()
// gives "" for such a source and for an identifier without a source, so
// callers must treat "" as "no folder".
//
// Threading: no lock. Sources change only at engine start and inside a
// running team-space task; the engine reads them while no task runs, so
// reads and changes never overlap. Other threads (the application's UI)
// read the root through sharedRootPath() only, which is locked.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/records/SyncSource.h"
#include "foundation/store/LocalFolderNames.h"
#include "sdk/GroupInfo.h"
#include "sync/tasks/HeldRoot.h"

namespace vx {

class DBAccessor;
class MovariAPIClient;
class RecordFileHelper;
class SyncSourceListeners;

// Name of the team-space marker file, and of the folder icon file that
// earlier versions wrote inside a team space's folder (removed on leaving).
inline constexpr const char* kGroupMarkerFileName = ".movari";
inline constexpr const char* kGroupIconFileName = "icon\r";
// userType of a team space joined by the engine.
inline constexpr int32_t kGroupSourceUserType = 2;

class SyncSourceDataManager {
 public:
  // `listeners` and `recentFiles` may be null (tests of the sources alone).
  SyncSourceDataManager(DBAccessor& db, MovariAPIClient& client, SyncSourceListeners* listeners,
                        RecordFileHelper* recentFiles);

  // Loads user, root and sources from the store and starts the listeners.
  void initAllData();
  // Stops both listeners; the sources stay loaded.
  void stop();

  int64_t curUserID() const { return curUserID_; }
  void setCurUserID(int64_t id) { curUserID_ = id; }
  // Ends with "/"; "" before the first start.
  const std::string& rootPath() const { return rootPath_; }
  void setRootPath(std::string path);
  // rootPath() for any thread: a copy of the root as of the last start or
  // setRootPath(), taken under a lock. It moves from one root straight to
  // the next, never through "" while the engine restarts.
  std::string sharedRootPath() const;
  // The sync folder as the running pass holds it (see HeldRoot.h): what
  // every task and scan of the pass works below. Any thread. The engine
  // sets it when its check of the folder passes and sets one that holds
  // nothing when the check fails, so nothing is done through the path
  // until a later check passes. Until the engine first sets one for the
  // current root (a task run outside the engine), the folder at the path is
  // held on first use.
  localfs::HeldRoot heldRoot() const;
  void setHeldRoot(localfs::HeldRoot root);
  // Lets go of the hold when the engine goes idle, so that a disk unmounted
  // lazily meanwhile can go (the hold would keep it alive, and its
  // disappearance unseen); the next use holds the folder at the path anew,
  // and the engine checks that one before any task runs.
  void releaseHeldRoot();

  // The local folder of a space (ending with "/"); "" when the identifier
  // has no source or its folder name is not usable (see above).
  std::string getRootDir(int64_t targetUserID) const;
  // "<root>.movari.cache/"; "" while there is no root folder.
  std::string getCachePath() const;
  // The joined team spaces (never the personal space), by identifier.
  void getLocalGroups(std::vector<GroupInfo>& out) const;
  std::vector<int64_t> getOtherTargetUserIDs() const;
  // The folders the local listener watches (the root) and skips (the
  // cache, and the files of the root's mark); both empty while there is no
  // root folder.
  std::vector<std::string> getListenPaths() const;
  std::vector<std::string> getExcludePaths() const;

  // 0 for an identifier without a source.
  int64_t getLocalVersion(int64_t targetUserID) const;
  // Both ignore (and log) an identifier without a source.
  void setLocalVersion(int64_t targetUserID, int64_t localVersion, bool needFlush);
  void setServerVersion(int64_t targetUserID, int64_t serverVersion);
  // Copies every source's server version into its local version and stores
  // it (called when the task processor runs out of normal tasks).
  void updateLocalVersionToServerVersion();

  // Team spaces: join, leave, rename (store only; the folder is already
  // renamed), exclude on this computer. The last three always return 0;
  // failures of the store or the file system are logged and skipped.
  void addSyncSource(int64_t targetUserID, const std::string& userName, int32_t userType);
  int32_t removeSyncSource(int64_t targetUserID);
  int32_t renameSyncSource(int64_t targetUserID, const std::string& newGroupName,
                           int32_t direction);
  int32_t ignoreSyncSource(int64_t targetUserID);

  const std::map<int64_t, SyncSource>& syncSources() const { return syncSources_; }

  // The picture a joined team space's folder shows as its icon (through
  // `gioProgram`, see platform/FolderCustomIcon.h); leaving gives the
  // folder its usual icon back. Without a picture (the default) no icon is
  // set or cleared. Set before the engine starts.
  void setFolderIconImage(std::string imagePath, std::string gioProgram = "/usr/bin/gio") {
    folderIconImage_ = std::move(imagePath);
    gioProgram_ = std::move(gioProgram);
  }
  const std::string& folderIconImage() const { return folderIconImage_; }
  const std::string& gioProgram() const { return gioProgram_; }

 private:
  // "<root>我的团队协作区/<name>/", or "" when `name` is not one safe component.
  std::string groupRootDir(const std::string& groupName) const;

  DBAccessor& db_;
  MovariAPIClient& client_;
  SyncSourceListeners* listeners_;
  RecordFileHelper* recentFiles_;
  int64_t curUserID_ = 0;
  std::string rootPath_;
  mutable std::mutex sharedRootMutex_;
  std::string sharedRoot_;
  mutable std::optional<localfs::HeldRoot> heldRoot_;  // under sharedRootMutex_
  std::map<int64_t, SyncSource> syncSources_;
  std::string folderIconImage_;
  std::string gioProgram_ = "/usr/bin/gio";
};

}  // namespace vx
