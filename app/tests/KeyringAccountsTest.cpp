// One account's tokens never sign in another. demo signs in and its tokens
// reach the keyring; its log-out cannot remove them (no keyring answers
// then) and eve signs in with her tokens in memory only; the keyring is
// back at the next start. That start must not sign eve in with demo's
// tokens: it never presents them to the service, removes them from the
// keyring and asks eve for her password; her own tokens then sign her in.
// The real SecretStore against each kind of keeper, the store, the local
// service and the hub.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/AccountSignIn.h"
#include "app/tests/HubWorld.h"
#include "platform/SecretStore.h"
#include "platform/tests/KeePassXCSecretService.h"
#include "platform/tests/PrivateSessionBus.h"
#include "platform/tests/SecretServiceStandIn.h"

namespace vx::test {
namespace {

constexpr const char* kEveAccount = "eve";
constexpr const char* kEvePassword = "eve-password";

enum class Keeper { StandIn, GnomeKeyring, KeePassXC };

std::string keeperName(const ::testing::TestParamInfo<Keeper>& info) {
  switch (info.param) {
    case Keeper::StandIn:
      return "StandIn";
    case Keeper::GnomeKeyring:
      return "GnomeKeyring";
    case Keeper::KeePassXC:
      return "KeePassXC";
  }
  return "unknown";
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class KeyringAccounts : public ::testing::TestWithParam<Keeper> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case Keeper::StandIn:
        standIn_ = std::make_unique<SecretServiceStandIn>(
            std::vector<std::string>{"--keyring", "open", "--extra-attributes"});
        ASSERT_TRUE(standIn_->ready());
        break;
      case Keeper::GnomeKeyring:
        if (::getenv("VX_IN_TEST_ENV") == nullptr) GTEST_SKIP() << "needs scripts/with-test-env.sh";
        break;
      case Keeper::KeePassXC:
        keepassxc_ = std::make_unique<KeePassXCSecretService>();
        if (!keepassxc_->installed()) GTEST_SKIP() << "keepassxc is not installed";
        ASSERT_TRUE(keepassxc_->ready()) << keepassxc_->error();
        break;
    }
  }
  void TearDown() override {
    keepassxc_.reset();
    standIn_.reset();
  }

  // A store (and keyring client) of a new process; the old ones go after
  // the store that uses them.
  static void renew(HubWorld& w, std::unique_ptr<SecretStore>& secrets) {
    auto next = std::make_unique<SecretStore>();
    w.useSecrets(*next);
    secrets = std::move(next);
  }
  // A start of the hub with its own keyring client, as a new process.
  static void startHub(HubWorld& w, const std::vector<std::string>& arguments,
                       std::unique_ptr<SecretStore>& secrets) {
    renew(w, secrets);
    w.arguments_ = arguments;
    w.loadSecretsFirst = true;
    w.lines.clear();
    w.loginUi.lines.clear();
    w.makeHub();
    w.hub->startWithCallback(nullptr);
  }
  static void endHub(HubWorld& w, std::unique_ptr<SecretStore>& secrets) {
    w.hub->close();
    w.drain();
    // The keyring writes of this run reach the keyring first.
    (void)secrets->isAvailable();
    secrets->shutdown();
    w.hub.reset();
  }

  std::unique_ptr<SecretServiceStandIn> standIn_;
  std::unique_ptr<KeePassXCSecretService> keepassxc_;
};

TEST_P(KeyringAccounts, ALeftoverTokenOfAnotherAccountNeverSignsItIn) {
  HubWorld w;
  const int64_t eveID = w.service->addAccount(kEveAccount, kEvePassword);
  std::unique_ptr<SecretStore> run;

  // demo signs in; its tokens reach the keyring.
  renew(w, run);
  w.seedSignedIn();
  ASSERT_TRUE(run->isAvailable());
  run->shutdown();
  const std::string demoRefresh = w.storedRefresh;

  {
    // No keyring answers: demo's log-out leaves its tokens there, and eve
    // signs in with hers kept in memory only.
    SavedBusAddress saved;
    PrivateSessionBus empty;
    ASSERT_TRUE(empty.started());
    renew(w, run);
    // The log-out waits that long for a keyring to appear; none does.
    w.keyringAppearWait = std::chrono::seconds(1);
    w.makeHub();
    ASSERT_EQ(w.db->initDB([] {}), 0);
    w.hub->logout();
    ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("terminate"); }));
    run->shutdown();
    ASSERT_EQ(w.db->closeDB(), 0);

    startHub(w, {"VexaDrive", "0"}, run);
    ASSERT_TRUE(w.pumpUntil([&] { return hasLine(w.loginUi.lines, "wizard"); }));
    UserLoginInfo eve;
    bool signedIn = false;
    signInAccount(*w.client, w.background, w.mainQueue, kEveAccount, kEvePassword, w.root,
                  [&](int32_t rc, const UserLoginInfo& info) {
                    EXPECT_EQ(rc, 0);
                    eve = info;
                    signedIn = true;
                  });
    ASSERT_TRUE(w.pumpUntil([&] { return signedIn; }));
    w.loginUi.finishWizard(eve);
    ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("engine start"); }));
    endHub(w, run);
  }

  // The keyring is back. The start finds only demo's tokens: it never
  // presents them, removes them, and asks eve to confirm her password.
  w.service->clearRequests();
  startHub(w, {"VexaDrive"}, run);
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("terminate"); }));
  EXPECT_TRUE(w.lines.has("relaunch -73 after 3"));
  EXPECT_FALSE(w.lines.has("engine start"));
  ASSERT_TRUE(run->isAvailable());
  for (const auto& request : w.service->requests()) {
    const auto presented = request.form.find("refresh_token");
    EXPECT_TRUE(presented == request.form.end() ||
                presented->second != w.service->redacted(demoRefresh))
        << "demo's token was refreshed for eve";
  }
  SecretStore::Secrets left;
  (void)run->lookupAll({{"database", w.db->databasePath()}}, left);
  for (const auto& [attributes, secret] : left) {
    const auto setting = attributes.find("setting");
    EXPECT_TRUE(setting == attributes.end() || setting->second == "proxyPassword")
        << "a token is left in the keyring";
  }
  run->shutdown();
  w.hub.reset();

  // The restart asks eve; her password keeps her own tokens, for her.
  startHub(w, {"VexaDrive", "-73"}, run);
  ASSERT_TRUE(w.pumpUntil([&] { return hasLine(w.loginUi.lines, "confirm eve"); }));
  bool confirmed = false;
  signInAccount(*w.client, w.background, w.mainQueue, kEveAccount, kEvePassword, w.root,
                [&](int32_t rc, const UserLoginInfo&) {
                  EXPECT_EQ(rc, 0);
                  confirmed = true;
                });
  ASSERT_TRUE(w.pumpUntil([&] { return confirmed; }));
  w.loginUi.confirm();
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("engine start"); }));
  endHub(w, run);

  // The next start signs eve in silently, as eve.
  startHub(w, {"VexaDrive"}, run);
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("engine start") || w.lines.has("terminate"); }));
  EXPECT_TRUE(w.lines.has("engine start"));
  EXPECT_FALSE(w.lines.has("terminate"));
  bool answered = false;
  int64_t owner = 0;
  w.client->getUserInfo([&](QVResult rc, std::optional<QVUserInfo> info) {
    EXPECT_EQ(rc, kQVSuccess);
    if (info) owner = info->userID;
    answered = true;
  });
  ASSERT_TRUE(w.pumpUntil([&] { return answered; }));
  EXPECT_EQ(owner, eveID) << "the kept tokens are not eve's";
  endHub(w, run);
}

INSTANTIATE_TEST_SUITE_P(, KeyringAccounts,
                         ::testing::Values(Keeper::StandIn, Keeper::GnomeKeyring,
                                           Keeper::KeePassXC),
                         keeperName);

}  // namespace
}  // namespace vx::test
