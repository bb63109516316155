// The sign-in kept by each kind of Secret Service the desktop may run:
// gnome-keyring, KeePassXC (which adds attributes of its own to every item
// it keeps) and the stand-in doing the same. A sign-in stored by one run is
// found by the next, a newer one replaces it, and a log-out leaves nothing
// for a later run to find. The secrets cross the bus encrypted wherever the
// keeper offers that (the stand-in does not: it takes them plain).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/store/DBAccessor.h"
#include "foundation/store/tests/StoreTestSupport.h"
#include "platform/SecretStore.h"
#include "platform/tests/BusMonitor.h"
#include "platform/tests/KeePassXCSecretService.h"
#include "platform/tests/SecretServiceStandIn.h"

namespace vx::testing::keepers {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int64_t kUserID = 9;
constexpr const char* kSchema = "com.halvorn.VexaDrive.test";

enum class Keeper { StandInWithOwnAttributes, GnomeKeyring, KeePassXC };

std::string keeperName(const ::testing::TestParamInfo<Keeper>& info) {
  switch (info.param) {
    case Keeper::StandInWithOwnAttributes:
      return "StandInWithOwnAttributes";
    case Keeper::GnomeKeyring:
      return "GnomeKeyring";
    case Keeper::KeePassXC:
      return "KeePassXC";
  }
  return "unknown";
}

// One run of the program as far as its secrets go: a SecretStore of its own
// and the store, with the secrets loaded as the start loads them.
struct ProgramRun {
  explicit ProgramRun(const std::string& path) : secrets(kSchema), db(path, secrets) {
    EXPECT_EQ(db.initDB(nullptr), kQVSuccess);
    std::atomic<bool> loaded{false};
    db.loadSecrets([&] { loaded = true; });
    const auto start = Clock::now();
    while (!loaded && Clock::now() - start < 20s) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(loaded.load());
  }
  // The writes queued so far have reached the keyring.
  void flush() { ASSERT_TRUE(secrets.isAvailable()); }
  std::string global(const std::string& key) {
    std::string value;
    (void)db.getGlobalSetting(key, value);
    return value;
  }
  std::string proxyPassword() {
    UserSettingInfo read;
    read.userID = kUserID;
    db.getUserSettingInfo(read);
    return read.proxyPassword;
  }
  void setProxyPassword(const std::string& password) {
    UserSettingInfo settings;
    settings.userID = kUserID;
    settings.name = "me";
    settings.proxyPassword = password;
    db.setUserSettingInfo(settings);
  }
  SecretStore secrets;
  DBAccessor db;
};

class KeyringKeepers : public ::testing::TestWithParam<Keeper> {
 protected:
  void SetUp() override {
    dir_ = makeTempDir();
    path_ = dir_ + "/movari.db";
    switch (GetParam()) {
      case Keeper::StandInWithOwnAttributes:
        standIn_ = std::make_unique<test::SecretServiceStandIn>(
            std::vector<std::string>{"--keyring", "open", "--extra-attributes"});
        ASSERT_TRUE(standIn_->ready());
        break;
      case Keeper::GnomeKeyring:
        // The test environment's session bus, with its unlocked gnome-keyring.
        if (::getenv("VX_IN_TEST_ENV") == nullptr) GTEST_SKIP() << "needs scripts/with-test-env.sh";
        break;
      case Keeper::KeePassXC:
        keepassxc_ = std::make_unique<test::KeePassXCSecretService>();
        if (!keepassxc_->installed()) GTEST_SKIP() << "keepassxc is not installed";
        ASSERT_TRUE(keepassxc_->ready()) << keepassxc_->error();
        break;
    }
  }
  std::string busAddress() const {
    if (standIn_) return standIn_->address();
    if (keepassxc_) return keepassxc_->address();
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
  }
  bool offersEncryption() const { return GetParam() != Keeper::StandInWithOwnAttributes; }

  void TearDown() override {
    keepassxc_.reset();
    standIn_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string dir_;
  std::string path_;
  std::unique_ptr<test::SecretServiceStandIn> standIn_;
  std::unique_ptr<test::KeePassXCSecretService> keepassxc_;
};

TEST_P(KeyringKeepers, TheNextStartFindsTheSignInAndALogOutLeavesNothing) {
  {
    ProgramRun first(path_);
    EXPECT_EQ(first.global("accessToken"), "");
    first.db.refreshAccessToken("access-1", "refresh-1");
    first.setProxyPassword("proxy-1");
    first.flush();
  }
  {
    ProgramRun second(path_);
    EXPECT_EQ(second.global("accessToken"), "access-1");
    EXPECT_EQ(second.global("refreshToken"), "refresh-1");
    EXPECT_EQ(second.proxyPassword(), "proxy-1");
    // A refreshed pair replaces the kept one.
    second.db.refreshAccessToken("access-2", "refresh-2");
    second.flush();
  }
  {
    ProgramRun third(path_);
    EXPECT_EQ(third.global("accessToken"), "access-2");
    EXPECT_EQ(third.global("refreshToken"), "refresh-2");
    EXPECT_EQ(third.proxyPassword(), "proxy-1");
    std::string secret;
    EXPECT_EQ(third.secrets.lookup({{"database", path_}, {"setting", "accessToken"}}, secret),
              SecretStore::Result::Ok);
    EXPECT_EQ(secret, "access-2");
    third.db.logout();
    third.setProxyPassword("");
    third.flush();
  }
  ProgramRun fourth(path_);
  EXPECT_EQ(fourth.global("accessToken"), "");
  EXPECT_EQ(fourth.global("refreshToken"), "");
  EXPECT_EQ(fourth.proxyPassword(), "");
  SecretStore::Secrets left;
  EXPECT_EQ(fourth.secrets.lookupAll({{"database", path_}}, left), SecretStore::Result::Ok);
  EXPECT_TRUE(left.empty());
}

// A token is read only for the account it was written for: demo's tokens,
// left behind while eve is the one signed in, are never read for her, nor
// is a token an older version kept for no account; both go when the start
// drops what belongs to other accounts, and eve's own are kept for her.
TEST_P(KeyringKeepers, ATokenIsReadOnlyForTheAccountItWasWrittenFor) {
  {
    ProgramRun first(path_);
    // Kept by an older version, which named no account.
    ASSERT_EQ(first.secrets.store({{"database", path_}, {"setting", "refreshToken"}}, "old",
                                  "unowned-refresh"),
              SecretStore::Result::Ok);
    first.db.setGlobalSetting("curUserID", "5");
    first.db.refreshAccessToken("demo-access", "demo-refresh");
    // eve is signed in now; nothing of hers reached the keyring.
    first.db.setGlobalSetting("curUserID", "6");
    first.flush();
  }
  {
    ProgramRun second(path_);
    EXPECT_EQ(second.global("accessToken"), "");
    EXPECT_EQ(second.global("refreshToken"), "");
    second.db.dropSecretsOfOtherAccounts(6);
    second.flush();
    SecretStore::Secrets left;
    EXPECT_EQ(second.secrets.lookupAll({{"database", path_}}, left), SecretStore::Result::Ok);
    EXPECT_TRUE(left.empty()) << left.size() << " items left";
    second.db.refreshAccessToken("eve-access", "eve-refresh");
    second.flush();
  }
  ProgramRun third(path_);
  EXPECT_EQ(third.global("accessToken"), "eve-access");
  EXPECT_EQ(third.global("refreshToken"), "eve-refresh");
  third.db.setGlobalSetting("curUserID", "5");
  EXPECT_EQ(third.global("accessToken"), "");
}

// Another program of the user watching the bus sees the items' names but
// not the secrets, when the keeper offers an encrypted session; a keeper
// that offers none still keeps them.
TEST_P(KeyringKeepers, AProgramWatchingTheBusDoesNotReadTheSecrets) {
  test::BusMonitor monitor(busAddress());
  ASSERT_TRUE(monitor.watching());
  const std::string secret = "watched-secret-" + std::to_string(::getpid());
  const SecretStore::Attributes attributes{{"database", path_}, {"setting", "accessToken"}};
  {
    SecretStore writer(kSchema);
    EXPECT_EQ(writer.store(attributes, "label", secret), SecretStore::Result::Ok);
  }
  SecretStore reader(kSchema);
  std::string read;
  EXPECT_EQ(reader.lookup(attributes, read), SecretStore::Result::Ok);
  EXPECT_EQ(read, secret);
  EXPECT_EQ(reader.clear(attributes), SecretStore::Result::Ok);
  // The monitor did see the traffic: the items' names travel in the clear.
  const auto start = Clock::now();
  while (!monitor.saw(path_) && Clock::now() - start < 60s) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(monitor.saw(path_)) << monitor.messages() << " messages seen";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(monitor.saw(secret), !offersEncryption());
}

INSTANTIATE_TEST_SUITE_P(, KeyringKeepers,
                         ::testing::Values(Keeper::StandInWithOwnAttributes, Keeper::GnomeKeyring,
                                           Keeper::KeePassXC),
                         keeperName);

}  // namespace
}  // namespace vx::testing::keepers
