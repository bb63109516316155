// Installs the mail plug-in into the mail host of this system (the small
// host program that loads plug-in bundles; see mailplugin/host/) when the
// user switches Mail integration on, and removes it when switched off.
//
// Installing unpacks the bundle archive (one top folder
// "VXMailPlugin.mailbundle/") with libzip into the host's bundle folder,
// then turns on the host's bundle settings ("EnableBundles" "1",
// "BundleCompatibilityVersion" "3" in its settings.json) and adds the host's
// compatibility identifiers to the bundle's "Contents/Info.json" under
// "SupportedPluginCompatibilityUUIDs". No outside program is run.
//
// The archive is installed with the program ("share/vexadrive/" beside the
// program's "bin/" folder) and found from the running program's own path.
// Its code will run inside the mail host, so it is opened without following
// a link, and refused unless it and its folder are owned by root or this
// user and writable by no one else. The bundle folder is made 0700; one that
// is a link or belongs to another user is refused.
//
// Unpacking is all-or-nothing: the archive is unpacked into a hidden folder
// beside the bundle and moved into place only when every entry was written;
// an entry with an absolute path, a ".." component, a link, or a path
// outside the top folder refuses the whole archive. A failed install leaves
// the switch off and no half bundle behind.
//
// A check (run on demand; nothing in the application calls it) compares the
// identifiers the host publishes now with the stored ones, so that an
// updated host gets the plug-in set up for it again.
//
// The switch is kept in the preferences under "MAIL_INTEGRATION_KEY" and is
// off until the user switches it on (and the install succeeded); the
// identifiers read at the last configuration are kept, trimmed, under
// "MAIL_UUID_KEY" and "MSG_UUID_KEY".
//
// Threading: main thread (blocks while it unpacks). Ownership: the
// preferences belong to the caller and must outlive the installer.
#pragma once

#include <string>

#include "app/Integration/UserDefaults.h"

namespace vx {

inline constexpr const char* kMAIL_INTEGRATION_KEY = "MAIL_INTEGRATION_KEY";
inline constexpr const char* kMAIL_UUID_KEY = "MAIL_UUID_KEY";
inline constexpr const char* kMSG_UUID_KEY = "MSG_UUID_KEY";
inline constexpr const char* kMailBundleName = "VXMailPlugin.mailbundle";
// The mail host's program name (mailplugin/host builds it).
inline constexpr const char* kMailHostProgramName = "vx-mail-host";
// Where the archive lies below the installation prefix.
inline constexpr const char* kMailArchiveSubpath = "share/vexadrive/VXMailPlugin.mailbundle.zip";

struct MailInstallConfig {
  // The bundle archive: $VX_MAILPLUGIN_ARCHIVE, else defaultArchivePath().
  std::string archivePath;
  // ${XDG_DATA_HOME:-~/.local/share}/VexaMail/Bundles
  std::string bundlesDir;
  // ${XDG_CONFIG_HOME:-~/.config}/VexaMail/settings.json
  std::string hostSettingsFile;
  // JSON files where the host and its message library publish their
  // compatibility identifier ("PluginCompatibilityUUID"):
  // ${XDG_DATA_HOME}/VexaMail/Info.json and .../VexaMail/Message/Info.json.
  std::string hostInfoFile;
  std::string messageInfoFile;
  // The program stopMail() ends: kMailHostProgramName.
  std::string hostProgramName = kMailHostProgramName;

  // The paths above, read from the environment now.
  static MailInstallConfig fromEnvironment();
  // kMailArchiveSubpath below the parent of the running program's folder;
  // "" when the program's path cannot be read.
  static std::string defaultArchivePath();
};

class MailPluginInstall {
 public:
  MailPluginInstall(UserDefaults& defaults, MailInstallConfig config);

  // The process's installer on the standard preferences and the
  // environment's paths.
  static MailPluginInstall& sharedInstall();

  bool mailIntegration() const { return mailIntegration_; }
  // Changes only the flag.
  void setMailIntegrationValueOnly(bool on) { mailIntegration_ = on; }
  // Nothing when `on` equals the flag. On: install and configure; the flag
  // and the preference become true only when the install succeeded. Off:
  // uninstall, flag and preference false. Returns false when switching on
  // failed (logged; the flag stays false).
  [[nodiscard]] bool setMailIntegration(bool on);

  // Unpacks the archive into the bundle folder (replacing an older bundle).
  [[nodiscard]] bool install();
  // Removes the installed bundle; creates the bundle folder when missing.
  void uninstall();
  // Writes the host settings and the compatibility identifiers.
  [[nodiscard]] bool configure();

  // Nothing (true) when the switch is off. On: reads both identifiers again;
  // when either stored one ("MAIL_UUID_KEY", "MSG_UUID_KEY") is missing it
  // installs and configures, when either differs from the one read it
  // configures again, otherwise nothing is written. False when that work
  // failed (logged): a failed install switches off, flag and preference, as
  // a failed switch-on leaves them; a failed configuration leaves the
  // switch on.
  [[nodiscard]] bool check();
  // Ends the running mail host (SIGTERM), so that it loads the bundles anew
  // when started again: only the current user's processes of the host's
  // program name (OwnProcesses.h), no shell or outside tool. Returns how
  // many were signalled.
  int stopMail();

  const std::string& targetMailBundlesDir() const { return config_.bundlesDir; }
  void setTargetMailBundlesDir(std::string dir) { config_.bundlesDir = std::move(dir); }
  const MailInstallConfig& config() const { return config_; }

 private:
  UserDefaults& defaults_;
  MailInstallConfig config_;
  bool mailIntegration_ = false;
};

}  // namespace vx
