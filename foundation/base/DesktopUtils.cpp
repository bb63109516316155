#include "foundation/base/DesktopUtils.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include "foundation/base/Log.h"
#include "platform/AtomicFile.h"
#include "platform/FileUri.h"
#include "platform/GtkBookmarks.h"
#include "platform/GvfsMount.h"
#include "platform/Spawn.h"
#include "platform/XdgAutostart.h"

namespace vx {

namespace {

// Edits of the bookmarks file are read-modify-write: two threads of ours
// (log-out on a background queue, a root move on the main queue) must not
// interleave and lose each other's change.
std::mutex& bookmarksMutex() {
  static std::mutex m;
  return m;
}

std::mutex& configMutex() {
  static std::mutex m;
  return m;
}

NetworkDriveConfig& configStore() {
  static NetworkDriveConfig config;
  return config;
}

std::string volumesBase() {
  std::string base = networkDriveConfig().volumesBase;
  if (!base.empty()) return base;
  return platform::envOr("XDG_RUNTIME_DIR", "/run/user/" + std::to_string(::getuid())) + "/gvfs";
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Whether a bookmark URI resolves to exactly `path`.
bool resolvesTo(const std::string& uri, const std::string& path) {
  std::string resolved;
  if (!platform::pathFromFileUri(uri, resolved)) return false;
  return withoutTrailingSlash(resolved) == path;
}

// The bookmark URI of a mount path: a local path becomes a file:// URI, a
// text with a scheme is taken as it is.
std::string bookmarkUriFor(const std::string& mountPath) {
  if (mountPath.find("://") != std::string::npos) return mountPath;
  return platform::fileUriFromPath(withoutTrailingSlash(mountPath));
}

const char* outcomeName(platform::GvfsMount::Outcome outcome) {
  using O = platform::GvfsMount::Outcome;
  switch (outcome) {
    case O::Succeeded:
      return "mounted";
    case O::AlreadyMounted:
      return "already mounted";
    case O::Failed:
      return "failed";
    case O::Refused:
      return "refused";
    case O::NotStarted:
      return "gio not started";
    case O::TimedOut:
      return "timed out";
  }
  return "?";
}

}  // namespace

void setNetworkDriveConfig(NetworkDriveConfig config) {
  std::lock_guard lock(configMutex());
  configStore() = std::move(config);
}

NetworkDriveConfig networkDriveConfig() {
  std::lock_guard lock(configMutex());
  return configStore();
}

namespace {

std::string localSambaPath(const std::string& share) {
  std::string folder = platform::GvfsMount::smbShareFolderName(networkDriveConfig().host, share);
  return volumesBase() + "/" + (folder.empty() ? share : folder);
}

}  // namespace

std::string localSambaPersonalPath() { return localSambaPath("personal"); }

std::string localSambaGroupPath() { return localSambaPath("group"); }

namespace {

// Removes the bookmarks that resolve to the folder; the caller holds
// bookmarksMutex().
void removeBookmarksOfFolder(const std::string& folderPath) {
  // The folder path ends in "/"; bookmarks name the folder without it. A
  // path without the "/" is taken as it is rather than losing a letter.
  std::string path = withoutTrailingSlash(folderPath);
  if (path.empty()) return;
  platform::GtkBookmarks bookmarks(platform::GtkBookmarks::defaultFilePath());
  int removed = 0;
  int rc =
      bookmarks.removeIf([&](const std::string& uri) { return resolvesTo(uri, path); }, removed);
  if (rc != 0) VXLogError("can't update %@: errno %d", bookmarks.filePath(), rc);
}

}  // namespace

void addFavoriteItemInFinder(const std::string& folderPath) {
  std::lock_guard lock(bookmarksMutex());
  removeBookmarksOfFolder(folderPath);
  std::string uri = platform::fileUriFromPath(withoutTrailingSlash(folderPath));
  if (uri.empty()) {
    VXLogError("not an absolute folder path: %@", folderPath);
    return;
  }
  platform::GtkBookmarks bookmarks(platform::GtkBookmarks::defaultFilePath());
  if (int rc = bookmarks.prepend(uri, ""); rc != 0) {
    VXLogError("can't write %@: errno %d", bookmarks.filePath(), rc);
  }
}

void removeFavoriteItemInFinder(const std::string& folderPath) {
  std::lock_guard lock(bookmarksMutex());
  removeBookmarksOfFolder(folderPath);
}

QVResult addFavoriteVolumeInFinder(const std::string& user, const std::string& password,
                                   const std::string& serverURL, const std::string& mountPath,
                                   const std::string& displayName) {
  VXLogInfo("Mount With User Name:%@, Host:%@, path:%@", user, serverURL, mountPath);
  NetworkDriveConfig config = networkDriveConfig();
  platform::GvfsMount gvfs(config.gioProgram, config.mountTimeout);
  platform::GvfsMount::Result result = gvfs.mount(serverURL, user, password);
  VXLogInfo("Mount Result:%d (On 10.8+)", result.exitStatus);
  if (result.outcome != platform::GvfsMount::Outcome::Succeeded &&
      result.outcome != platform::GvfsMount::Outcome::AlreadyMounted) {
    VXLogError("mount of %@ %@: %@", serverURL, outcomeName(result.outcome), result.message);
    return kQVMountFailed;
  }

  std::string uri = bookmarkUriFor(mountPath);
  if (uri.empty()) {
    VXLogError("no sidebar entry for mount path %@", mountPath);
    return kQVSuccess;
  }
  // A remount (forced hourly or by the push channel) must not pile up
  // bookmarks of the same drive.
  std::lock_guard lock(bookmarksMutex());
  platform::GtkBookmarks bookmarks(platform::GtkBookmarks::defaultFilePath());
  int removed = 0;
  int rc = bookmarks.removeIf([&](const std::string& u) { return u == uri; }, removed);
  if (rc == 0) rc = bookmarks.prepend(uri, displayName);
  if (rc != 0) VXLogError("can't write %@: errno %d", bookmarks.filePath(), rc);
  return kQVSuccess;
}

QVResult removeFavoriteVolumeInFinder() {
  NetworkDriveConfig config = networkDriveConfig();
  platform::GvfsMount gvfs(config.gioProgram, config.mountTimeout);
  // With the host known, the shares are named by the address they were
  // mounted from, which GVfs resolves whether or not its FUSE bridge runs.
  std::vector<std::string> locations;
  if (!config.host.empty()) {
    locations = {"smb://" + config.host + "/personal", "smb://" + config.host + "/group"};
  } else {
    locations = {localSambaPersonalPath(), localSambaGroupPath()};
  }
  for (const std::string& location : locations) {
    platform::GvfsMount::Result r = gvfs.unmount(location);
    VXLogInfo("unmount %@: %@", location, outcomeName(r.outcome));
  }
  return kQVSuccess;
}

void addAppAsLoginItem() {
  std::string exe = platform::selfExecutablePath();
  if (exe.empty()) {
    VXLogError("can't find the running executable");
    return;
  }
  platform::XdgAutostart autostart(platform::XdgAutostart::defaultFolder());
  if (int rc = autostart.install(kLoginItemEntryName, "VexaDrive", {exe}); rc != 0) {
    VXLogError("can't write the autostart entry in %@: errno %d", autostart.folder(), rc);
  }
}

void deleteAppFromLoginItem() {
  std::string exe = platform::selfExecutablePath();
  if (exe.empty()) return;
  platform::XdgAutostart autostart(platform::XdgAutostart::defaultFolder());
  int removed = 0;
  if (int rc = autostart.removeEntriesFor(exe, removed); rc != 0) {
    VXLogError("can't remove autostart entries in %@: errno %d", autostart.folder(), rc);
  }
}

}  // namespace vx
