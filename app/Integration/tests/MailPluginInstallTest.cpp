// The mail plug-in switch: a small bundle archive of the test's own is
// unpacked into a temp mail-host folder, configured, replaced and removed;
// hostile archives are refused without leaving anything behind. The check
// sets the plug-in up again for a changed host, and stopping the host ends
// only the user's own processes of the host's name.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/Integration/MailPluginInstall.h"
#include "app/Integration/UserDefaults.h"

namespace fs = std::filesystem;

namespace vx {
namespace {

struct Entry {
  std::string name;
  std::string content;  // ignored for folders (names ending in "/")
  mode_t mode = 0100644;
};

bool writeZip(const std::string& path, const std::vector<Entry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  for (const auto& e : entries) {
    zip_int64_t i;
    if (!e.name.empty() && e.name.back() == '/') {
      i = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
      i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    if (i < 0) {
      zip_discard(z);
      return false;
    }
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  return zip_close(z) == 0;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

nlohmann::json readJson(const fs::path& p) {
  return nlohmann::json::parse(readFile(p), nullptr, false);
}

class MailPluginInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vx-mailinstall.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    config_.archivePath = dir_ + "/VXMailPlugin.mailbundle.zip";
    config_.bundlesDir = dir_ + "/data/VexaMail/Bundles";
    config_.hostSettingsFile = dir_ + "/config/VexaMail/settings.json";
    config_.hostInfoFile = dir_ + "/data/VexaMail/Info.json";
    config_.messageInfoFile = dir_ + "/data/VexaMail/Message/Info.json";
    fs::create_directories(dir_ + "/data/VexaMail/Message");
    fs::create_directories(dir_ + "/config/VexaMail");
    // The tools printed the identifiers with a line break; the host's files
    // may carry blanks too.
    std::ofstream(config_.hostInfoFile) << R"({"PluginCompatibilityUUID": "mail-id-1\n"})";
    std::ofstream(config_.messageInfoFile) << R"({"PluginCompatibilityUUID": " msg-id-2 "})";
    std::ofstream(config_.hostSettingsFile) << R"({"OtherKey": 7})";
    ASSERT_TRUE(writeZip(config_.archivePath, goodEntries()));
    defaults_ = std::make_unique<UserDefaults>(dir_ + "/defaults.json");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::vector<Entry> goodEntries() {
    return {
        {"VXMailPlugin.mailbundle/", "", 040755},
        {"VXMailPlugin.mailbundle/Contents/Info.json",
         R"({"SupportedPluginCompatibilityUUIDs": ["archive-id"]})"},
        {"VXMailPlugin.mailbundle/Contents/Linux/libVXMailPlugin.so", "ELF-ish", 0104755},
    };
  }
  fs::path bundle() const { return fs::path(config_.bundlesDir) / "VXMailPlugin.mailbundle"; }
  std::unique_ptr<MailPluginInstall> makeInstaller() {
    return std::make_unique<MailPluginInstall>(*defaults_, config_);
  }
  // Everything under the temp folder except the archive and the fixture's files.
  std::vector<std::string> strayEntries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      std::string rel = fs::relative(e.path(), dir_).string();
      if (rel.find(".VXMailPlugin.install") != std::string::npos ||
          rel.find("evil") != std::string::npos) {
        out.push_back(rel);
      }
    }
    return out;
  }

  std::string dir_;
  MailInstallConfig config_;
  std::unique_ptr<UserDefaults> defaults_;
};

TEST_F(MailPluginInstallTest, SwitchStartsOffUntilStored) {
  EXPECT_FALSE(makeInstaller()->mailIntegration()) << "never set: shown off, nothing installed";
  EXPECT_FALSE(fs::exists(bundle()));
  ASSERT_TRUE(defaults_->setObject(kMAIL_INTEGRATION_KEY, true));
  EXPECT_TRUE(makeInstaller()->mailIntegration());
  ASSERT_TRUE(defaults_->setObject(kMAIL_INTEGRATION_KEY, false));
  EXPECT_FALSE(makeInstaller()->mailIntegration());
}

TEST_F(MailPluginInstallTest, OnInstallsAndConfiguresOnceOffRemoves) {
  // An older bundle is replaced completely.
  fs::create_directories(bundle() / "Contents");
  std::ofstream(bundle() / "stale.txt") << "old";
  auto install = makeInstaller();
  ASSERT_TRUE(install->setMailIntegration(true));
  EXPECT_TRUE(install->mailIntegration());
  EXPECT_EQ(defaults_->boolForKey(kMAIL_INTEGRATION_KEY), true);
  EXPECT_FALSE(fs::exists(bundle() / "stale.txt"));
  fs::path lib = bundle() / "Contents/Linux/libVXMailPlugin.so";
  EXPECT_EQ(readFile(lib), "ELF-ish");
  // Executable, without the set-user-id bit of the archive.
  EXPECT_EQ(fs::status(lib).permissions(), static_cast<fs::perms>(0755));

  EXPECT_EQ(readJson(config_.hostSettingsFile),
            (nlohmann::json{
                {"OtherKey", 7}, {"EnableBundles", "1"}, {"BundleCompatibilityVersion", "3"}}));
  EXPECT_EQ(readJson(bundle() / "Contents/Info.json")["SupportedPluginCompatibilityUUIDs"],
            (nlohmann::json{"archive-id", "mail-id-1", "msg-id-2"}))
      << "identifiers trimmed so they can match";
  EXPECT_EQ(defaults_->stringForKey(kMAIL_UUID_KEY), "mail-id-1");
  EXPECT_EQ(defaults_->stringForKey(kMSG_UUID_KEY), "msg-id-2");

  // A second "on" does nothing: a file planted in the bundle survives.
  std::ofstream(bundle() / "marker") << "x";
  ASSERT_TRUE(install->setMailIntegration(true));
  EXPECT_TRUE(fs::exists(bundle() / "marker"));

  install->setMailIntegrationValueOnly(true);
  ASSERT_TRUE(install->setMailIntegration(false));
  EXPECT_FALSE(fs::exists(bundle()));
  EXPECT_TRUE(fs::is_directory(config_.bundlesDir));
  EXPECT_EQ(defaults_->boolForKey(kMAIL_INTEGRATION_KEY), false);
  EXPECT_TRUE(strayEntries().empty());
}

TEST_F(MailPluginInstallTest, ArchivePackedLikeTheBuildPacksIt) {
  // "cmake -E tar cf ... --format=zip" over a bundle folder, as the build
  // makes the plug-in's archive.
  fs::path src = fs::path(dir_) / "pack";
  fs::create_directories(src / "VXMailPlugin.mailbundle/Contents/Linux");
  fs::create_directories(src / "VXMailPlugin.mailbundle/Contents/Resources");
  std::ofstream(src / "VXMailPlugin.mailbundle/Contents/Info.json")
      << R"({"Name": "VXMailPlugin"})";
  std::ofstream(src / "VXMailPlugin.mailbundle/Contents/Linux/libVXMailPlugin.so") << "lib";
  fs::permissions(src / "VXMailPlugin.mailbundle/Contents/Linux/libVXMailPlugin.so",
                  static_cast<fs::perms>(0755));
  std::ofstream(src / "VXMailPlugin.mailbundle/Contents/Resources/toolbar.png") << "png";
  fs::remove(config_.archivePath);
  std::string cmd = "cd '" + src.string() + "' && '" VX_CMAKE_COMMAND "' -E tar cf '" +
                    config_.archivePath + "' --format=zip VXMailPlugin.mailbundle";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto install = makeInstaller();
  ASSERT_TRUE(install->setMailIntegration(true));
  EXPECT_EQ(readFile(bundle() / "Contents/Resources/toolbar.png"), "png");
  EXPECT_EQ(fs::status(bundle() / "Contents/Linux/libVXMailPlugin.so").permissions(),
            static_cast<fs::perms>(0755));
  EXPECT_EQ(readJson(bundle() / "Contents/Info.json")["Name"], "VXMailPlugin");
  EXPECT_EQ(readJson(bundle() / "Contents/Info.json")["SupportedPluginCompatibilityUUIDs"],
            (nlohmann::json{"mail-id-1", "msg-id-2"}));
}

TEST_F(MailPluginInstallTest, OffWithoutBundleCreatesTheFolder) {
  auto install = makeInstaller();
  install->setMailIntegrationValueOnly(true);
  ASSERT_TRUE(install->setMailIntegration(false));
  EXPECT_TRUE(fs::is_directory(config_.bundlesDir));
}

TEST_F(MailPluginInstallTest, HostileOrBrokenArchivesAreRefused) {
  const std::vector<std::vector<Entry>> archives = {
      {{"VXMailPlugin.mailbundle/../evil.txt", "x"}},
      {{"VXMailPlugin.mailbundle/a/../../evil.txt", "x"}},
      {{"/tmp/evil-absolute.txt", "x"}},
      {{"evil/VXMailPlugin.mailbundle/x", "x"}},
      {{"VXMailPlugin.mailbundle/evil-link", "/etc/passwd", 0120777}},
      {{"VXMailPlugin.mailbundleevil/x", "x"}},
  };
  for (size_t i = 0; i < archives.size(); ++i) {
    auto entries = goodEntries();
    entries.insert(entries.end(), archives[i].begin(), archives[i].end());
    ASSERT_TRUE(writeZip(config_.archivePath, entries)) << i;
    auto install = makeInstaller();
    EXPECT_FALSE(install->setMailIntegration(true)) << i;
    EXPECT_FALSE(install->mailIntegration()) << i;
    EXPECT_FALSE(defaults_->boolForKey(kMAIL_INTEGRATION_KEY).value_or(false)) << i;
    EXPECT_FALSE(fs::exists(bundle())) << i;
    EXPECT_TRUE(strayEntries().empty()) << i << ": " << strayEntries().front();
    EXPECT_FALSE(fs::exists("/tmp/evil-absolute.txt"));
  }
  // A missing or damaged archive is reported the same way.
  fs::remove(config_.archivePath);
  EXPECT_FALSE(makeInstaller()->setMailIntegration(true));
  std::ofstream(config_.archivePath) << "not a zip";
  EXPECT_FALSE(makeInstaller()->setMailIntegration(true));
  EXPECT_FALSE(fs::exists(bundle()));
}

TEST_F(MailPluginInstallTest, CheckSetsThePluginUpAgainForAChangedHost) {
  enum class Expect { kNothing, kReconfigure, kInstall };
  struct Case {
    const char* what;
    std::function<void()> change;
    Expect expect;
    nlohmann::json ids;  // the bundle's identifiers afterwards
    std::string mailStored = "mail-id-1";
    std::string messageStored = "msg-id-2";
  };
  const nlohmann::json first = {"archive-id", "mail-id-1", "msg-id-2"};
  const std::vector<Case> cases = {
      {"unchanged", [] {}, Expect::kNothing, first},
      {"host identifier stored nowhere",
       [&] { ASSERT_TRUE(defaults_->removeObjectForKey(kMAIL_UUID_KEY)); }, Expect::kInstall,
       first},
      {"message identifier stored nowhere",
       [&] { ASSERT_TRUE(defaults_->removeObjectForKey(kMSG_UUID_KEY)); }, Expect::kInstall, first},
      {"host updated",
       [&] {
         std::ofstream(config_.hostInfoFile) << R"({"PluginCompatibilityUUID": "mail-id-9"})";
       },
       Expect::kReconfigure,
       {"archive-id", "mail-id-1", "msg-id-2", "mail-id-9"},
       "mail-id-9"},
      {"message library updated",
       [&] {
         std::ofstream(config_.messageInfoFile) << R"({"PluginCompatibilityUUID": "msg-id-9"})";
       },
       Expect::kReconfigure,
       {"archive-id", "mail-id-1", "msg-id-2", "msg-id-9"},
       "mail-id-1",
       "msg-id-9"},
  };
  for (const Case& c : cases) {
    // A fresh temp folder and preferences for each case.
    TearDown();
    SetUp();
    auto install = makeInstaller();
    ASSERT_TRUE(install->setMailIntegration(true)) << c.what;
    c.change();
    // Marks that show what the check rewrote.
    std::ofstream(bundle() / "marker") << "x";
    std::ofstream(config_.hostSettingsFile) << R"({"OtherKey": 8})";
    ASSERT_TRUE(install->check()) << c.what;

    EXPECT_EQ(fs::exists(bundle() / "marker"), c.expect != Expect::kInstall) << c.what;
    EXPECT_EQ(readJson(config_.hostSettingsFile).contains("EnableBundles"),
              c.expect != Expect::kNothing)
        << c.what;
    EXPECT_EQ(readJson(bundle() / "Contents/Info.json")["SupportedPluginCompatibilityUUIDs"], c.ids)
        << c.what;
    EXPECT_EQ(defaults_->stringForKey(kMAIL_UUID_KEY), c.mailStored) << c.what;
    EXPECT_EQ(defaults_->stringForKey(kMSG_UUID_KEY), c.messageStored) << c.what;
    EXPECT_TRUE(install->mailIntegration()) << c.what;
  }
}

TEST_F(MailPluginInstallTest, CheckDoesNothingWhileOffAndSwitchesOffWhenReinstallFails) {
  // Off: nothing is installed or stored, however stale the stored state.
  auto install = makeInstaller();
  ASSERT_TRUE(install->check());
  EXPECT_FALSE(fs::exists(bundle()));
  EXPECT_FALSE(defaults_->stringForKey(kMAIL_UUID_KEY));
  EXPECT_EQ(readJson(config_.hostSettingsFile), (nlohmann::json{{"OtherKey", 7}}));

  // On with nothing stored, and the archive gone: the install fails and the
  // switch goes off, as after a failed switch-on.
  ASSERT_TRUE(defaults_->setObject(kMAIL_INTEGRATION_KEY, true));
  install = makeInstaller();
  ASSERT_TRUE(install->mailIntegration());
  fs::remove(config_.archivePath);
  EXPECT_FALSE(install->check());
  EXPECT_FALSE(install->mailIntegration());
  EXPECT_EQ(defaults_->boolForKey(kMAIL_INTEGRATION_KEY), false);
  EXPECT_FALSE(fs::exists(bundle()));
  EXPECT_TRUE(strayEntries().empty());
}

// A copy of sleep(1) under `name` in `dir`, started with fork/exec; with
// `uid` set (root only) it runs as that user.
pid_t startSleeper(const fs::path& dir, const std::string& name, uid_t uid = ::getuid()) {
  fs::path program = dir / name;
  if (!fs::exists(program)) {
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, static_cast<fs::perms>(0755));
  }
  std::string path = program.string();
  char arg0[32];
  std::snprintf(arg0, sizeof arg0, "%s", name.c_str());
  char arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  bool switchUser = uid != ::getuid();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (switchUser && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(126);
    }
    ::execv(path.c_str(), argv);
    ::_exit(127);
  }
  return pid;
}

// Waits until the process runs the program (exec done), so that it is seen
// under its name (60 s at most: a loaded machine).
bool runsAs(pid_t pid, const std::string& name) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (readFile("/proc/" + std::to_string(pid) + "/comm") == name + "\n") return true;
    ::usleep(5000);
  }
  return false;
}

bool stillRunning(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

TEST_F(MailPluginInstallTest, StopMailEndsOnlyTheUsersOwnHost) {
  // A host name of this test's own, so parallel runs and real hosts on the
  // machine are never touched.
  const std::string hostName = "vxmh-" + std::to_string(::getpid());
  config_.hostProgramName = hostName;
  EXPECT_EQ(MailInstallConfig::fromEnvironment().hostProgramName, "vx-mail-host");
  // The other user's copy must be able to run the program.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);

  pid_t host = startSleeper(dir_, hostName);
  pid_t other = startSleeper(dir_, "vxot-" + std::to_string(::getpid()));
  pid_t otherUser = ::getuid() == 0 ? startSleeper(dir_, hostName, 65534) : -1;
  ASSERT_GT(host, 0);
  ASSERT_GT(other, 0);
  ASSERT_TRUE(runsAs(host, hostName));
  ASSERT_TRUE(runsAs(other, "vxot-" + std::to_string(::getpid())));
  if (otherUser > 0) {
    ASSERT_TRUE(runsAs(otherUser, hostName));
  }

  EXPECT_EQ(makeInstaller()->stopMail(), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(host, &status, 0), host);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(stillRunning(other)) << "another name";
  if (otherUser > 0) {
    EXPECT_TRUE(stillRunning(otherUser)) << "another user";
  }
  for (pid_t pid : {other, otherUser}) {
    if (pid <= 0) continue;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  // Nothing of that name is left to stop; a name no process can have is refused.
  EXPECT_EQ(makeInstaller()->stopMail(), 0);
  config_.hostProgramName = "a/b";
  EXPECT_EQ(makeInstaller()->stopMail(), 0);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// The installer run as the unprivileged user "nobody" (its effective user
// and group while a case runs), against archives and bundle folders that
// root or a third user planted: whatever another user could have written is
// refused and nothing is installed. Needs root to plant (CI runs as root).
constexpr uid_t kNobody = 65534;
constexpr uid_t kThirdUser = 4242;

// Acts as nobody until destroyed. Root's saved user id lets it switch back.
class ActingAsNobody {
 public:
  ActingAsNobody() { ok_ = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0; }
  ~ActingAsNobody() {
    if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();  // the test cannot go on as nobody
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

bool own(const fs::path& path, uid_t uid, mode_t mode) {
  if (::lchown(path.c_str(), uid, uid) != 0) return false;
  return fs::is_symlink(path) || ::chmod(path.c_str(), mode) == 0;
}

class MailPluginInstallAsNobody : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's files needs root";
    char tmpl[] = "/tmp/vx-mailinstall-nobody.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // nobody's own home: settings, preferences and the bundle folder.
    home_ = dir_ / "home";
    fs::create_directories(home_ / "config" / "VexaMail");
    fs::create_directories(home_ / "data" / "VexaMail");
    for (const auto& p : {home_, home_ / "config", home_ / "config" / "VexaMail", home_ / "data",
                          home_ / "data" / "VexaMail"}) {
      ASSERT_TRUE(own(p, kNobody, 0755));
    }
    // The archive as a package installs it: root's, in a folder of root's.
    fs::create_directories(dir_ / "share");
    config_.archivePath = (dir_ / "share" / "VXMailPlugin.mailbundle.zip").string();
    ASSERT_TRUE(
        writeZip(config_.archivePath,
                 {{"VXMailPlugin.mailbundle/", "", 040755},
                  {"VXMailPlugin.mailbundle/Contents/Info.json", "{}"},
                  {"VXMailPlugin.mailbundle/Contents/Linux/libVXMailPlugin.so", "code", 0100755}}));
    ASSERT_TRUE(own(config_.archivePath, 0, 0644));
    config_.bundlesDir = (home_ / "data" / "VexaMail" / "Bundles").string();
    config_.hostSettingsFile = (home_ / "config" / "VexaMail" / "settings.json").string();
    config_.hostInfoFile = (home_ / "data" / "VexaMail" / "Info.json").string();
    config_.messageInfoFile = (home_ / "data" / "VexaMail" / "Message" / "Info.json").string();
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  fs::path bundle() const { return fs::path(config_.bundlesDir) / kMailBundleName; }

  // Switches Mail integration on as nobody; true when it succeeded.
  bool installAsNobody(const MailInstallConfig& config) {
    ActingAsNobody nobody;
    EXPECT_TRUE(nobody.ok());
    UserDefaults defaults((home_ / "defaults.json").string());
    MailPluginInstall install(defaults, config);
    return install.setMailIntegration(true);
  }

  fs::path dir_;
  fs::path home_;
  MailInstallConfig config_;
};

TEST_F(MailPluginInstallAsNobody, OnlyAnArchiveNoOtherUserCouldWriteIsInstalled) {
  struct Case {
    const char* name;
    std::function<std::string()> plant;  // gives the archive path to use
  };
  const fs::path share = dir_ / "share";
  const std::string good = config_.archivePath;
  auto copyTo = [&](const fs::path& folder, uid_t folderOwner, mode_t folderMode, uid_t owner,
                    mode_t mode) {
    fs::create_directories(folder);
    EXPECT_TRUE(own(folder, folderOwner, folderMode));
    const fs::path archive = folder / "VXMailPlugin.mailbundle.zip";
    fs::copy_file(good, archive, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(own(archive, owner, mode));
    return archive.string();
  };
  const std::vector<Case> cases = {
      {"archive of a third user", [&] { return copyTo(dir_ / "c1", 0, 0755, kThirdUser, 0644); }},
      {"archive group-writable", [&] { return copyTo(dir_ / "c2", 0, 0755, 0, 0664); }},
      {"archive of nobody's, writable by all",
       [&] { return copyTo(dir_ / "c3", 0, 0755, kNobody, 0666); }},
      {"folder writable by all, even sticky",
       [&] { return copyTo(dir_ / "c4", 0, 01777, 0, 0644); }},
      {"folder of a third user", [&] { return copyTo(dir_ / "c5", kThirdUser, 0755, 0, 0644); }},
      {"archive is a link to the good one",
       [&] {
         fs::create_directories(dir_ / "c6");
         fs::create_symlink(good, dir_ / "c6" / "VXMailPlugin.mailbundle.zip");
         return (dir_ / "c6" / "VXMailPlugin.mailbundle.zip").string();
       }},
      {"folder is a link to the good one's",
       [&] {
         fs::create_directory_symlink(share, dir_ / "c7");
         return (dir_ / "c7" / "VXMailPlugin.mailbundle.zip").string();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MailInstallConfig config = config_;
    config.archivePath = c.plant();
    EXPECT_FALSE(installAsNobody(config));
    EXPECT_FALSE(fs::exists(bundle()));
  }
  // root's archive in root's folder, and nobody's own: installed.
  EXPECT_TRUE(installAsNobody(config_));
  EXPECT_TRUE(fs::exists(bundle() / "Contents" / "Linux" / "libVXMailPlugin.so"));
  fs::remove_all(bundle());
  fs::remove(home_ / "defaults.json");
  MailInstallConfig nobodys = config_;
  nobodys.archivePath = copyTo(home_ / "own", kNobody, 0700, kNobody, 0600);
  EXPECT_TRUE(installAsNobody(nobodys));
  EXPECT_TRUE(fs::exists(bundle() / "Contents" / "Info.json"));
}

TEST_F(MailPluginInstallAsNobody, TheBundleFolderIsMadePrivateOrRefused) {
  const fs::path bundles = config_.bundlesDir;
  // nobody's own folder left open to all is made 0700.
  fs::create_directories(bundles);
  ASSERT_TRUE(own(bundles, kNobody, 0777));
  EXPECT_TRUE(installAsNobody(config_));
  EXPECT_EQ(fs::status(bundles).permissions(), static_cast<fs::perms>(0700));
  EXPECT_TRUE(fs::exists(bundle()));

  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"pre-made by a third user, writable by all",
       [&] { ASSERT_TRUE(own(bundles, kThirdUser, 0777)); }},
      {"root's, closed to others", [&] { ASSERT_TRUE(own(bundles, 0, 0755)); }},
      {"a link to a folder of nobody's",
       [&] {
         fs::remove(bundles);
         fs::create_directories(home_ / "elsewhere");
         ASSERT_TRUE(own(home_ / "elsewhere", kNobody, 0700));
         fs::create_directory_symlink(home_ / "elsewhere", bundles);
         ASSERT_TRUE(own(bundles, kNobody, 0));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(bundles, ec);
    fs::remove(home_ / "defaults.json", ec);
    fs::create_directories(bundles);
    c.plant();
    EXPECT_FALSE(installAsNobody(config_));
    EXPECT_FALSE(fs::exists(bundle()));
    EXPECT_FALSE(fs::exists(home_ / "elsewhere" / kMailBundleName));
  }
}

}  // namespace
}  // namespace vx
