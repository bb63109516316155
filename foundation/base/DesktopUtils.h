// Ties the application into the Linux desktop: the root folder as a sidebar
// bookmark of the file manager, start at login, and the service's network
// drives mounted over SMB.
//
//   sidebar favourites and volumes -> GTK bookmarks ($XDG_CONFIG_HOME/gtk-3.0/bookmarks)
//   login items                    -> XDG autostart entry ($XDG_CONFIG_HOME/autostart)
//   SMB mounts                     -> GVfs through `gio mount`, password on its stdin
//
// The functions keep no state besides the network-drive configuration, read
// the XDG folders from the environment at each call, and may run on any
// thread; they block on file and process I/O (a mount until gio ends or its
// time-out passes). Failures are logged and, except for the mount, not
// reported. The SMB password never reaches a log line, an argument vector or
// an environment.
#pragma once

#include <chrono>
#include <string>

#include "foundation/base/QVErrorCodes.h"

namespace vx {

// The file name (without ".desktop") of the autostart entry.
inline constexpr const char* kLoginItemEntryName = "com.halvorn.VexaDrive";

struct NetworkDriveConfig {
  // The service's file-server host (a setting of the deployment). With it,
  // the local mount paths are the folders where GVfs shows the two shares.
  std::string host;
  // The gio program (a bare name is looked up in PATH).
  std::string gioProgram = "/usr/bin/gio";
  // Folder holding the local mount paths of the two drives; empty means the
  // GVfs mount folder $XDG_RUNTIME_DIR/gvfs.
  std::string volumesBase;
  // How long one gio run may take before it is killed.
  std::chrono::milliseconds mountTimeout = std::chrono::seconds(60);
};

// Replaces / reads the process-wide network-drive configuration.
void setNetworkDriveConfig(NetworkDriveConfig config);
NetworkDriveConfig networkDriveConfig();

// Where GVfs exposes the two network drives once mounted (the values behind
// kLocalSambaPersonalPath / kLocalSambaGroupPath): inside volumesBase, the
// folder GVfs names after host and share, e.g.
// "smb-share:server=<host>,share=personal"; plain "personal" / "group" when
// no host is configured. addFavoriteVolumeInFinder takes these as mountPath.
std::string localSambaPersonalPath();
std::string localSambaGroupPath();

// Makes the folder (path ending in "/") the first sidebar bookmark, after
// removing older bookmarks of it.
void addFavoriteItemInFinder(const std::string& folderPath);

// Removes every sidebar bookmark whose file:// URI resolves to the folder
// (compared without the trailing "/"). Bookmarks that are no local file URI
// (another host, sftp://, smb://) never resolve and are never removed.
void removeFavoriteItemInFinder(const std::string& folderPath);

// Mounts the "smb://" share with the user name and password through GVfs.
// Mounted, or already mounted: puts a bookmark of `mountPath` (a local path,
// or a URI used as it is) labelled `displayName` first in the sidebar,
// replacing an older bookmark of it, and returns kQVSuccess. Not mounted
// (bad credentials, unreachable server, gio missing or hung, a refused
// location or a line break in the credentials): returns kQVMountFailed
// (-18) and leaves the sidebar alone.
[[nodiscard]] QVResult addFavoriteVolumeInFinder(const std::string& user,
                                                 const std::string& password,
                                                 const std::string& serverURL,
                                                 const std::string& mountPath,
                                                 const std::string& displayName);

// Unmounts the personal and then the group drive: "smb://<host>/personal"
// and "smb://<host>/group" with a configured host, else the shares holding
// localSambaPersonalPath() and localSambaGroupPath(). Errors (nothing
// mounted, busy) are ignored and the sidebar is not edited. Always
// kQVSuccess.
[[nodiscard]] QVResult removeFavoriteVolumeInFinder();

// Writes the autostart entry that starts this executable at login.
void addAppAsLoginItem();

// Removes every autostart entry whose program is this executable.
void deleteAppFromLoginItem();

}  // namespace vx
