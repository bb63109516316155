/*
 * Puts a plug-in bundle from a zip archive into the mail host's bundle folder, sets the host up to
 * load it, and keeps the on/off switch in the preferences. Switching on runs install(), which
 * unpacks into a temporary folder and renames the result into place, and then configure(), which
 * edits JSON files, one of them inside the installed bundle, so the order matters. check()
 * compares the identifiers stored by configure() with those the host publishes now and repeats the
 * steps that are needed. The in-memory flag and the stored preference are changed together, except
 * through setMailIntegrationValueOnly().
 */
#include "app/Integration/MailPluginInstall.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Integration/OwnProcesses.h"
#include "foundation/base/Log.h"
#include "platform/AtomicFile.h"
#include "platform/TrustedOpen.h"

namespace fs = std::filesystem;

namespace vx {
namespace {

// Discards rather than closes: the archive is just read, so there are no changes to write back.
struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

using platform::TrustedKind;
using platform::TrustRefusal;
using Fd = platform::UniqueFd;

// Opens the archive for reading, following no link in its folder or its own
// name. Refused (-1, logged) unless both are owned by root or this user and
// writable by nobody else: the archive's code ends up in the mail host.
int openTrustedArchive(const std::string& archive) {
  fs::path path(archive);
  fs::path folder = path.parent_path();
  // A bare file name has no parent path; its folder is the current one.
  if (folder.empty()) folder = ".";
  TrustRefusal refusal = TrustRefusal::kNone;
  Fd dir = platform::openTrustedEntry(AT_FDCWD, folder.string(), TrustedKind::kFolder,
                                      /*rootMayOwn=*/true, refusal);
  if (refusal == TrustRefusal::kCantOpen) {
    VXLogError("can't open the mail plug-in archive's folder %@: errno %d", folder.string(), errno);
    return -1;
  }
  if (!dir.valid()) {
    VXLogError("the mail plug-in archive's folder %@ is writable by other users: refused",
               folder.string());
    return -1;
  }
  // Looked up relative to the open folder descriptor, so the file comes from the very folder that
  // was checked, even if the path is renamed in between.
  Fd file = platform::openTrustedEntry(dir.get(), path.filename().string(), TrustedKind::kFile,
                                       /*rootMayOwn=*/true, refusal);
  if (refusal == TrustRefusal::kCantOpen) {
    VXLogError("can't open the mail plug-in archive %@: errno %d", archive, errno);
    return -1;
  }
  if (!file.valid()) {
    VXLogError(
        "the mail plug-in archive %@ is not a file only root or this user can write: "
        "refused",
        archive);
    return -1;
  }
  // Hands the descriptor to the caller, who must close it.
  return file.release();
}

// Creates the bundle folder 0700, or makes an existing one of this user
// 0700. One that is a link or belongs to another user is refused: whoever
// can write it decides what the mail host loads.
bool prepareBundlesFolder(const std::string& folder) {
  if (int rc = platform::makeFolders(folder, 0700); rc != 0) {
    VXLogError("can't create %@: errno %d", folder, rc);
    return false;
  }
  // With a trailing slash the system would follow a link in the last component despite O_NOFOLLOW,
  // so slashes go first. The size test keeps "/" itself.
  std::string plain = folder;
  while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  Fd dir(::open(plain.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0) {
    VXLogError("can't open the mail bundle folder %@: errno %d", folder, errno);
    return false;
  }
  // Owner and mode are read and changed through the open descriptor, so they concern the same
  // folder throughout.
  if (st.st_uid != ::geteuid()) {
    VXLogError("the mail bundle folder %@ belongs to another user: refused", folder);
    return false;
  }
  // The 07777 mask includes the set-id and sticky bits, so a folder with 01700 is also reset to
  // 0700.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) {
    VXLogError("can't make the mail bundle folder %@ private: errno %d", folder, errno);
    return false;
  }
  return true;
}

std::string trim(std::string s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// A zip entry name is accepted when it is relative, has no "..", "." or
// empty component, and lies inside the bundle's top folder.
bool isSafeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return false;
  }
  // The top folder's name must be followed by "/" or by nothing: "VXMailPlugin.mailbundle2/x"
  // shares the prefix but is refused.
  std::string_view top = kMailBundleName;
  if (name.substr(0, top.size()) != top || (name.size() > top.size() && name[top.size()] != '/')) {
    return false;
  }
  std::string_view rest = name;
  // One trailing slash marks a folder entry and must not count as an empty component.
  if (rest.back() == '/') rest.remove_suffix(1);
  size_t start = 0;
  // The <= matters: "VXMailPlugin.mailbundle//" still ends in a slash after the strip above, so
  // start reaches rest.size() and the empty last part is seen and refused.
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Copies one entry into a new file. On failure a partial file may remain; install() removes it
// with the whole stage folder.
bool writeEntry(zip_t* z, zip_uint64_t index, const fs::path& dest, mode_t mode) {
  std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(z, index, 0));
  if (!in) return false;
  // O_EXCL makes a second entry with the same name fail instead of overwriting the first. The file
  // stays 0600 until its content is complete.
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  char buf[65536];
  bool ok = true;
  for (;;) {
    zip_int64_t n = zip_fread(in.get(), buf, sizeof buf);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    const char* p = buf;
    while (n > 0) {
      // write() may take fewer bytes than asked, so p and n move on by what was written. An
      // interrupted call is repeated with both unchanged.
      ssize_t w = ::write(fd, p, static_cast<size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      p += w;
      n -= w;
    }
    if (!ok) break;
  }
  // fchmod() sets the exact mode, which the umask would otherwise reduce at creation.
  if (ok && ::fchmod(fd, mode) != 0) ok = false;
  // close() can report a late write error, so its result counts too.
  if (::close(fd) != 0) ok = false;
  return ok;
}

// Unpacks every entry of the archive below `stage` (a new empty folder).
bool unpack(const std::string& archive, const fs::path& stage) {
  Fd fd(openTrustedArchive(archive));
  if (fd.get() < 0) return false;
  int err = 0;
  std::unique_ptr<zip_t, ZipClose> z(zip_fdopen(fd.get(), ZIP_RDONLY, &err));
  // libzip owns the descriptor once the archive is open.
  if (z) fd.release();
  if (!z) {
    VXLogError("can't open the mail plug-in archive %@ (libzip %d)", archive, err);
    return false;
  }
  zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count <= 0) {
    VXLogError("the mail plug-in archive %@ is empty", archive);
    return false;
  }
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    // A name that can't be read becomes "", which the check below refuses. That check must come
    // before the path is built: joining an absolute name would replace `stage`, and name.back()
    // needs a non-empty string.
    const char* raw = zip_get_name(z.get(), index, ZIP_FL_ENC_GUESS);
    std::string name = raw ? raw : "";
    if (!isSafeEntryName(name)) {
      VXLogError("the mail plug-in archive holds a refused entry \"%@\"", name);
      return false;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    mode_t mode = 0;
    if (zip_file_get_external_attributes(z.get(), index, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      // Unix archives keep the file mode in the upper 16 bits: 0x81ED0000 gives 0100755, a regular
      // executable file. For other systems mode stays 0, which unpacks as a plain 0644 file.
      mode = static_cast<mode_t>(attributes >> 16);
    }
    // Links could point anywhere once unpacked: the bundle has none.
    if (S_ISLNK(mode)) {
      VXLogError("the mail plug-in archive holds a link \"%@\"", name);
      return false;
    }
    fs::path dest = stage / name;
    std::error_code ec;
    if (name.back() == '/' || S_ISDIR(mode)) {
      fs::create_directories(dest, ec);
      if (ec) return false;
      continue;
    }
    // An archive may list a file without an entry for its folder, or before it.
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return false;
    // Executable bits are kept; set-id and sticky bits never.
    mode_t fileMode = (mode & 0111) ? 0755 : 0644;
    if (!writeEntry(z.get(), index, dest, fileMode)) {
      VXLogError("can't unpack \"%@\" of the mail plug-in archive", name);
      return false;
    }
  }
  // The name check also lets the top name through as a plain file, so a folder is asked for here.
  if (!fs::is_directory(stage / kMailBundleName)) {
    VXLogError("the mail plug-in archive has no %@ folder", std::string(kMailBundleName));
    return false;
  }
  return true;
}

// The trimmed "PluginCompatibilityUUID" of a JSON info file, "" when none.
std::string readCompatibilityID(const std::string& file) {
  std::string text;
  if (file.empty() || platform::readWholeFile(file, text) != 0) return "";
  // With exceptions turned off, malformed JSON gives a discarded value, which is_object() rejects.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return "";
  auto it = j.find("PluginCompatibilityUUID");
  if (it == j.end() || !it->is_string()) return "";
  return trim(it->get<std::string>());
}

// Falls back to an empty object when the file can't be read or holds something else, so
// configure() can set keys by name; on an array or a string that would throw.
nlohmann::json readJsonObject(const std::string& file) {
  std::string text;
  if (platform::readWholeFile(file, text) != 0) return nlohmann::json::object();
  auto j = nlohmann::json::parse(text, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

}  // namespace

std::string MailInstallConfig::defaultArchivePath() {
  // Installed, the program lies in <prefix>/bin and the archive in
  // <prefix>/share/vexadrive; the build folder mirrors that layout.
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "";
  // The first parent_path() drops the program's name, the second "bin": /usr/bin/prog leads to
  // /usr/share/vexadrive.
  return (exe.parent_path().parent_path() / kMailArchiveSubpath).string();
}

MailInstallConfig MailInstallConfig::fromEnvironment() {
  MailInstallConfig c;
  c.archivePath = platform::envOr("VX_MAILPLUGIN_ARCHIVE", defaultArchivePath());
  std::string dataHome =
      platform::envOr("XDG_DATA_HOME", platform::envOr("HOME", "") + "/.local/share");
  c.bundlesDir = dataHome + "/VexaMail/Bundles";
  c.hostSettingsFile = platform::xdgConfigHome() + "/VexaMail/settings.json";
  c.hostInfoFile = dataHome + "/VexaMail/Info.json";
  c.messageInfoFile = dataHome + "/VexaMail/Message/Info.json";
  return c;
}

// Takes over the stored switch without installing or checking anything.
MailPluginInstall::MailPluginInstall(UserDefaults& defaults, MailInstallConfig config)
    : defaults_(defaults), config_(std::move(config)) {
  // Never set: off, so that the box is only shown on once a plug-in is in.
  setMailIntegrationValueOnly(defaults_.boolForKey(kMAIL_INTEGRATION_KEY).value_or(false));
}

// Built on the first call, so the environment is read once and later changes to it have no effect
// on this object.
MailPluginInstall& MailPluginInstall::sharedInstall() {
  static MailPluginInstall install(UserDefaults::standardUserDefaults(),
                                   MailInstallConfig::fromEnvironment());
  return install;
}

bool MailPluginInstall::setMailIntegration(bool on) {
  if (on == mailIntegration_) return true;
  if (on) {
    // Leaves before the flag or the preference is touched, so a failed install keeps the switch
    // off. A failed configure() is just logged, and the switch still goes on.
    if (!install()) return false;
    if (!configure()) VXLogError("the mail host settings could not all be written");
  } else {
    uninstall();
  }
  mailIntegration_ = on;
  if (!defaults_.setObject(kMAIL_INTEGRATION_KEY, on)) {
    VXLogError("the Mail integration switch could not be stored");
  }
  return true;
}

void MailPluginInstall::uninstall() {
  // The folder is checked before anything is deleted, so nothing is removed through a link or in
  // another user's folder. A bundle that is already gone is no error.
  if (!prepareBundlesFolder(config_.bundlesDir)) return;
  std::error_code ec;
  fs::remove_all(fs::path(config_.bundlesDir) / kMailBundleName, ec);
}

bool MailPluginInstall::install() {
  if (config_.archivePath.empty() || !fs::is_regular_file(config_.archivePath)) {
    VXLogError("the mail plug-in archive is missing: %@", config_.archivePath);
    return false;
  }
  if (!prepareBundlesFolder(config_.bundlesDir)) return false;
  // The stage folder lies inside the bundle folder so that the rename below stays on one file
  // system; rename can't cross to another.
  std::string tmpl = config_.bundlesDir + "/.VXMailPlugin.install.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  // mkdtemp() writes the chosen name into its argument and needs a terminated, writable buffer.
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    VXLogError("can't create a folder in %@: errno %d", config_.bundlesDir, errno);
    return false;
  }
  fs::path stage(buf.data());
  bool ok = unpack(config_.archivePath, stage);
  std::error_code ec;
  if (ok) {
    fs::path target = fs::path(config_.bundlesDir) / kMailBundleName;
    // rename() can't replace a folder that has content, so the old bundle goes first. If some of
    // it remains, the rename fails and reports the error.
    fs::remove_all(target, ec);
    fs::rename(stage / kMailBundleName, target, ec);
    if (ec) {
      VXLogError("can't move the mail plug-in into %@: %@", config_.bundlesDir, ec.message());
      ok = false;
    }
  }
  // Runs after success and failure alike; after success the stage no longer holds the bundle.
  fs::remove_all(stage, ec);
  return ok;
}

// Needs the bundle in place, since it edits the bundle's own Info.json. A failed step doesn't stop
// the later ones; it just makes the result false.
bool MailPluginInstall::configure() {
  std::string mailID = readCompatibilityID(config_.hostInfoFile);
  std::string messageID = readCompatibilityID(config_.messageInfoFile);
  // An identifier that could not be read is stored as "", which check() treats as stored, not as
  // missing.
  bool ok = defaults_.setObject(kMAIL_UUID_KEY, mailID);
  // The call stands before && so that it runs even when the first store failed.
  ok = defaults_.setObject(kMSG_UUID_KEY, messageID) && ok;

  nlohmann::json settings = readJsonObject(config_.hostSettingsFile);
  // Both values are strings, not numbers. Other keys already in the settings are kept.
  settings["EnableBundles"] = "1";
  settings["BundleCompatibilityVersion"] = "3";
  if (int rc =
          platform::writeFileAtomically(config_.hostSettingsFile, settings.dump(2) + "\n", 0600);
      rc != 0) {
    VXLogError("can't write %@: errno %d", config_.hostSettingsFile, rc);
    ok = false;
  }

  std::string infoFile =
      (fs::path(config_.bundlesDir) / kMailBundleName / "Contents" / "Info.json").string();
  nlohmann::json info = readJsonObject(infoFile);
  // The lookup creates the key when it is missing, and `ids` refers into `info`, so the additions
  // below are part of what is written.
  nlohmann::json& ids = info["SupportedPluginCompatibilityUUIDs"];
  if (!ids.is_array()) ids = nlohmann::json::array();
  for (const std::string& id : {mailID, messageID}) {
    // An identifier the host does not publish is not added as an empty one.
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  if (int rc = platform::writeFileAtomically(infoFile, info.dump(2) + "\n", 0644); rc != 0) {
    VXLogError("can't write %@: errno %d", infoFile, rc);
    ok = false;
  }
  if (ok) VXLogInfo("Mail Plugin installed successfully.");
  return ok;
}

bool MailPluginInstall::check() {
  if (!mailIntegration_) return true;
  std::string mailID = readCompatibilityID(config_.hostInfoFile);
  std::string messageID = readCompatibilityID(config_.messageInfoFile);
  std::optional<std::string> storedMail = defaults_.stringForKey(kMAIL_UUID_KEY);
  std::optional<std::string> storedMessage = defaults_.stringForKey(kMSG_UUID_KEY);
  if (!storedMail || !storedMessage) {
    VXLogInfo("no mail host identifiers stored: installing the mail plug-in again");
    if (!install()) {
      VXLogError("the mail plug-in could not be installed again: Mail integration is off");
      // Set directly rather than through setMailIntegration(false), which would also run
      // uninstall().
      mailIntegration_ = false;
      if (!defaults_.setObject(kMAIL_INTEGRATION_KEY, false)) {
        VXLogError("the Mail integration switch could not be stored");
      }
      return false;
    }
    return configure();
  }
  // Both sides were trimmed by readCompatibilityID(), so white space alone makes no difference. If
  // a host file disappears, its identifier reads as "" and differs from a stored non-empty one.
  if (*storedMail != mailID || *storedMessage != messageID) {
    VXLogInfo("the mail host identifiers changed: configuring the mail plug-in again");
    return configure();
  }
  return true;
}

// Sends the signal and returns without waiting for the processes to end. The name must be at most
// 15 characters, or signalOwnProcessesNamed() refuses it and answers 0; "vx-mail-host" has 12.
int MailPluginInstall::stopMail() {
  return signalOwnProcessesNamed(config_.hostProgramName, SIGTERM);
}

}  // namespace vx
