// Network drives: the check against a recording `gio`, the reachability
// probe against a real listening socket, the service's password and feature
// switch from the local service, and the hourly schedule on a manual clock.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/StatusItem/NetworkDrives.h"
#include "app/StatusItem/StatusTexts.h"
#include "app/StatusItem/tests/StatusTestSupport.h"
#include "foundation/base/DesktopUtils.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/SerialQueue.h"
#include "sdk/tests/ServiceFixture.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;
using A = SmbMenuEntry::Action;

// A TCP listener on a free loopback port (the drive host answering), or
// the number of a port nobody listens on.
class Listener {
 public:
  // Port 0, left by the zeroed address, makes the kernel pick a free port, and getsockname() reads
  // its number back. Both modes bind, so the closed one also names a real port; it closes the
  // socket before the test connects, so a connection there is refused.
  explicit Listener(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = std::to_string(ntohs(addr.sin_port));
    if (listening) {
      ::listen(fd_, 8);
    } else {
      ::close(fd_);
      // Marks the descriptor as gone, so the destructor does not close a number that something
      // else may have reused by then.
      fd_ = -1;
    }
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& port() const { return port_; }

 private:
  int fd_ = -1;
  std::string port_;
};

class NetworkDrivesTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    signIn();
    // The store belongs to "alice", the user name mountLine() expects on the standard input of
    // gio.
    db_ = makeSignedInStore(tmp_.path(), tmp_.path() + "/root/", "alice");
    volumes_ = tmp_.path() + "/gvfs";
    fs::create_directories(volumes_);
    gio_ = tmp_.path() + "/gio";
    // Records "args | stdin" a line; a mount makes the share's folder (as
    // the GVfs bridge shows it) unless the share is listed in "fail".
    TempFolder::write(gio_,
                      "#!/bin/sh\n"
                      "d=$(dirname \"$0\")\n"
                      "in=$(cat)\n"
                      "printf '%s | %s\\n' \"$*\" \"$(printf '%s' \"$in\" | tr '\\n' ',')\" >> "
                      "\"$d/calls\"\n"
                      "share=${2##*/}\n"
                      "if [ \"$1\" = mount ] && [ \"$2\" = -u ]; then share=${3##*=}; rm -rf "
                      "\"$d/gvfs/smb-share:server=127.0.0.1,share=$share\"; exit 0; fi\n"
                      "if grep -qx \"$share\" \"$d/fail\" 2>/dev/null; then echo 'gio: Failed to "
                      "mount Windows share: Permission denied' >&2; exit 2; fi\n"
                      "mkdir -p \"$d/gvfs/smb-share:server=127.0.0.1,share=$share\"\n");
    ::chmod(gio_.c_str(), 0755);
    // This configuration is set through a free function, not held by the fixture, so TearDown()
    // has to put the default back or later tests would run against this folder's gio.
    NetworkDriveConfig config;
    config.host = "127.0.0.1";
    config.gioProgram = gio_;
    config.volumesBase = volumes_;
    config.mountTimeout = std::chrono::seconds(20);
    setNetworkDriveConfig(config);
  }
  // Order matters: the queues stop first, as their tasks may still use the drives, pages and
  // store. Then each object goes before the ones it was built on: drives_ before pages_, and db_
  // after both.
  void TearDown() override {
    mountQueue_.shutdown();
    background_.shutdown();
    drives_.reset();
    pages_.reset();
    setNetworkDriveConfig({});
    db_.reset();
    ServiceFixture::TearDown();
  }

  // Builds the object under test against one port. pages_ has to exist first, because Deps takes
  // *pages_. Call it once per test: a second call would replace pages_ while the earlier drives_
  // is still alive.
  NetworkDrives& drives(const std::string& port) {
    pages_ = std::make_unique<SignedInPages>(
        WebLinks(service_->baseURL()), [this](std::string& c) { return client_->getAuthCode(c); },
        opener_, background_);
    drives_ = std::make_unique<NetworkDrives>(NetworkDrives::Deps{*db_, *client_, mountQueue_,
                                                                  mainQueue_, background_, opener_,
                                                                  *pages_, "127.0.0.1", port, 2});
    return *drives_;
  }
  // The account's network-drive switch and password on the service.
  void setDrive(bool personalOn, const std::string& password = "smb-pä55") {
    QVPlugin drive;
    drive.pluginType = 2;
    drive.feature = nlohmann::json{{"password", password}};
    ASSERT_EQ(client_->setPluginInfo(drive, personalOn), kQVSuccess);
  }
  int32_t sambaStatus() {
    UserSettingInfo s;
    EXPECT_EQ(db_->loadCurUserSettingInfo(s), kQVSuccess);
    return s.sambaStatus;
  }
  // Loads the stored settings first and changes one field, so that writing them back keeps the
  // others.
  void setSambaStatus(int32_t v) {
    UserSettingInfo s;
    ASSERT_EQ(db_->loadCurUserSettingInfo(s), kQVSuccess);
    s.sambaStatus = v;
    db_->setUserSettingInfo(s);
  }
  std::string calls() const { return TempFolder::read(tmp_.path() + "/calls"); }
  // fs::remove() on a missing file only returns false, so this may be called before gio has run.
  void clearCalls() { fs::remove(tmp_.path() + "/calls"); }
  // Makes the folder that the fake gio would make, without running it, so a test can start with a
  // mounted share and an empty call record.
  void mounted(const std::string& share) {
    fs::create_directories(volumes_ + "/smb-share:server=127.0.0.1,share=" + share);
  }
  bool isMounted(const std::string& share) const {
    return fs::is_directory(volumes_ + "/smb-share:server=127.0.0.1,share=" + share);
  }
  // The fake gio turns line breaks of its input into commas, so "alice", an empty line and the
  // password appear as "alice,,smb-pä55". The password stands after the bar, never among the
  // arguments.
  std::string mountLine(const std::string& share) const {
    return "mount smb://127.0.0.1/" + share + " | alice,,smb-pä55\n";
  }

  TempFolder tmp_;
  std::string volumes_, gio_;
  std::unique_ptr<DBAccessor> db_;
  RecordingDesktopOpener opener_;
  SerialQueue mountQueue_{"com.movari.smbMountQueue"};
  SerialQueue background_{"test.background"};
  // Declared after the store, opener and queues they are built on, as members are destroyed in
  // reverse order.
  std::unique_ptr<SignedInPages> pages_;
  std::unique_ptr<NetworkDrives> drives_;
};

TEST_F(NetworkDrivesTest, UnreachableHostChangesNothing) {
  Listener closed(false);
  setDrive(true);
  // setDrive() talks to the service itself; its requests must go, or the check for no requests
  // below would count them.
  service_->clearRequests();
  drives(closed.port()).runCheck(true);
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(sambaStatus(), 0);
  EXPECT_TRUE(service_->requests().empty());  // not even the password was asked
  EXPECT_EQ(drives_->querySmbMenu(), (std::vector<SmbMenuEntry>{{kSmbUnavailable, A::None}}));
}

TEST_F(NetworkDrivesTest, NoPasswordYetOffersToOpenAccess) {
  Listener host(true);
  auto& d = drives(host.port());
  d.runCheck(false);
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(sambaStatus(), 0);
  const auto menu = d.querySmbMenu();
  ASSERT_EQ(menu, (std::vector<SmbMenuEntry>{{kSmbOpenAccess, A::SetFromWeb}}));
  d.perform(menu[0].action);
  // The page is opened from a task on background_; an empty synchronous task returns only after
  // the work queued before it.
  ASSERT_TRUE(background_.sync([] {}));
  ASSERT_EQ(opener_.calls().size(), 1u);
  const std::string url = opener_.calls()[0];
  // rfind() with position 0 tests for a prefix; the code that follows it is not compared.
  EXPECT_EQ(url.rfind("url " + service_->baseURL() + "/airDiskControl.htm?code=", 0), 0u) << url;
  EXPECT_NE(url.find("&operation=setPassword"), std::string::npos) << url;
}

TEST_F(NetworkDrivesTest, BothDrivesMountWithThePasswordOnStandardInput) {
  Listener host(true);
  setDrive(true);
  auto& d = drives(host.port());
  d.runCheck(false);
  // The group drive is mounted first, although the menu lists the personal one first.
  EXPECT_EQ(calls(), mountLine("group") + mountLine("personal"));
  EXPECT_EQ(sambaStatus(), 1);
  EXPECT_EQ(d.querySmbMenu(), (std::vector<SmbMenuEntry>{{kSmbPersonal, A::OpenPersonal},
                                                         {kSmbGroup, A::OpenGroup}}));
  d.openSmbPersonal();
  EXPECT_EQ(opener_.calls(), std::vector<std::string>{"open " + localSambaPersonalPath()});

  // A second check finds everything in place: no gio, nothing stored.
  clearCalls();
  d.runCheck(false);
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(sambaStatus(), 1);
}

TEST_F(NetworkDrivesTest, WithoutThePersonalDriveOnlyTheGroupDriveMounts) {
  Listener host(true);
  setDrive(false);
  auto& d = drives(host.port());
  d.runCheck(false);
  EXPECT_EQ(calls(), mountLine("group"));
  EXPECT_EQ(sambaStatus(), 1);
  EXPECT_EQ(d.querySmbMenu(), (std::vector<SmbMenuEntry>{{kSmbGroup, A::OpenGroup},
                                                         {"", A::Separator},
                                                         {kSmbCreatePersonal, A::AddPersonal}}));
  // Forced: the personal drive the account does not have is not tried.
  clearCalls();
  d.runCheck(true);
  // A forced check unmounts both shares before mounting, even the personal one that was never
  // mounted. Unmounting gets no input, hence nothing after the bar.
  EXPECT_EQ(calls(), "mount -u smb://127.0.0.1/personal | \nmount -u smb://127.0.0.1/group | \n" +
                         mountLine("group"));
  EXPECT_EQ(sambaStatus(), 1);
}

TEST_F(NetworkDrivesTest, AFailedGroupDriveIsNoSuccessEvenWhenThePersonalOneMounts) {
  Listener host(true);
  setDrive(true);
  TempFolder::write(tmp_.path() + "/fail", "group\n");
  auto& d = drives(host.port());
  d.runCheck(false);
  // The refused group drive does not stop the attempt at the personal one, but the status stays 0
  // and the menu offers neither drive until both are there.
  EXPECT_EQ(calls(), mountLine("group") + mountLine("personal"));
  EXPECT_FALSE(isMounted("group"));
  EXPECT_TRUE(isMounted("personal"));
  EXPECT_EQ(sambaStatus(), 0);
  EXPECT_EQ(d.querySmbMenu(), (std::vector<SmbMenuEntry>{{kSmbPreparing, A::None}}));
  // The next check tries the missing drive only.
  fs::remove(tmp_.path() + "/fail");
  clearCalls();
  d.runCheck(false);
  EXPECT_EQ(calls(), mountLine("group"));
  EXPECT_EQ(sambaStatus(), 1);
}

TEST_F(NetworkDrivesTest, AForcedRemountWithoutAPasswordKeepsTheDrivesMounted) {
  Listener host(true);
  mounted("group");
  setSambaStatus(1);
  // No password on the service (20111): nothing to mount again with.
  auto& d = drives(host.port());
  d.runCheck(true);
  // Not even an unmount is recorded: the password must be obtained before the old mounts are given
  // up. Only the stored status falls from 1 to 0.
  EXPECT_EQ(calls(), "");
  EXPECT_TRUE(isMounted("group"));
  EXPECT_EQ(sambaStatus(), 0);
}

TEST_F(NetworkDrivesTest, MountedDrivesWithAStaleStatusCountAsInPlace) {
  Listener host(true);
  setDrive(true);
  mounted("group");
  mounted("personal");
  // The stored status is still 0 here, so the folders alone decide; an unforced check then
  // corrects it to 1 without running gio.
  drives(host.port()).runCheck(false);
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(sambaStatus(), 1);
}

TEST_F(NetworkDrivesTest, FirstCheckAfterTenSecondsThenHourlyUntilComplete) {
  ManualClock clock;
  MainQueue main(clock);
  main.bindToCurrentThread();
  Listener host(true);
  pages_ =
      std::make_unique<SignedInPages>(WebLinks(service_->baseURL()), nullptr, opener_, background_);
  // Built here and not by drives(), because the schedule must run on the queue with the manual
  // clock.
  NetworkDrives d(NetworkDrives::Deps{*db_, *client_, mountQueue_, main, background_, opener_,
                                      *pages_, "127.0.0.1", host.port(), 2});
  // The first drain runs a timer that is due, which hands the check to mountQueue_; the sync waits
  // for that check, and the second drain runs whatever it posted back to the main queue.
  auto settle = [&] {
    main.drain();
    ASSERT_TRUE(mountQueue_.sync([] {}));
    main.drain();
  };
  d.checkSMBStatus();
  d.checkSMBStatus();  // one schedule only
  clock.advance(std::chrono::seconds(9));
  settle();
  EXPECT_EQ(calls(), "");
  clock.advance(std::chrono::seconds(1));
  settle();
  EXPECT_EQ(calls(), "");  // ran, but no password yet
  EXPECT_TRUE(d.isTimerRunning());
  setDrive(true);
  // The first check ran at 10 seconds, so the next is due at 3610: nothing may happen at 3609, and
  // the mounts come one second later.
  clock.advance(std::chrono::seconds(3599));
  settle();
  EXPECT_EQ(calls(), "");
  clock.advance(std::chrono::seconds(1));
  settle();
  EXPECT_EQ(calls(), mountLine("group") + mountLine("personal"));
  EXPECT_FALSE(d.isTimerRunning());
  clearCalls();
  // Two more hours would hold two further checks if the timer had not stopped after the complete
  // mount.
  clock.advance(std::chrono::seconds(7200));
  settle();
  EXPECT_EQ(calls(), "");
}

TEST_F(NetworkDrivesTest, TransportPasswordIsReversedBase64OfUtf8) {
  EXPECT_EQ(NetworkDrives::decryptPassword("==wczFGc"), "pass");  // "cGFzcw==" reversed
  // The space and the exclamation mark are outside the base64 alphabet, so the result is nullopt
  // and not a partly decoded password.
  EXPECT_EQ(NetworkDrives::decryptPassword("not base64!"), std::nullopt);
  EXPECT_EQ(NetworkDrives::decryptPassword("=8P/"), std::nullopt);  // "/P8=" is 0xFF 0x..: no UTF-8
}

}  // namespace
}  // namespace vx::testing
