// The hub and the keyring across restarts: a keyring question the user
// dismissed is not put again by the restart it causes (a start by the user
// asks again), and a log-out takes the sign-in out of the keyring before
// the restart, asking to unlock it when it is locked; a removal the user
// refused is done by a later start that can open the keyring. The real
// SecretStore against the stand-in Secret Service on a bus of the test's
// own (and KeePassXC); the store, the local service and the hub are real.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/HubWorld.h"
#include "foundation/store/StoreSecrets.h"
#include "platform/SecretStore.h"
#include "platform/tests/GnomeKeyringSecretService.h"
#include "platform/tests/KeePassXCSecretService.h"
#include "platform/tests/KeyringCalls.h"
#include "platform/tests/PrivateSessionBus.h"
#include "platform/tests/SecretServiceStandIn.h"

namespace vx::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The signed-in demo account seeded into `w`'s store, its tokens written to
// an open keyring; returns the stand-in arguments that keep those items.
std::vector<std::string> seedSignedInKeyring(HubWorld& w, std::unique_ptr<SecretStore>& seeding) {
  SecretServiceStandIn open({"--keyring", "open"});
  EXPECT_TRUE(open.ready());
  seeding = std::make_unique<SecretStore>();
  w.useSecrets(*seeding);
  w.seedSignedIn();
  EXPECT_TRUE(seeding->isAvailable());
  std::vector<std::string> items;
  for (const auto& line : open.items()) {
    const auto tab = line.find('\t');
    items.push_back("--item");
    items.push_back(line.substr(0, tab));
    items.push_back(line.substr(tab + 1));
  }
  EXPECT_EQ(items.size(), 6u) << "access and refresh token";
  seeding->shutdown();
  return items;
}

bool relaunched(const HubWorld& w) {
  for (const auto& line : w.lines.all())
    if (line.rfind("relaunch", 0) == 0) return true;
  return false;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A start ends in "relaunch ..." or in one of the sign-in windows.
void startHub(HubWorld& w, const std::vector<std::string>& arguments, SecretStore& secrets) {
  w.arguments_ = arguments;
  w.useSecrets(secrets);
  w.loadSecretsFirst = true;
  w.lines.clear();
  w.loginUi.lines.clear();
  w.makeHub();
  w.hub->startWithCallback(nullptr);
}

TEST(KeyringRestart, ADismissedUnlockIsNotAskedAgainByTheRestartButByTheNextStart) {
  std::unique_ptr<SecretStore> seeding, first, restarted, later;
  HubWorld w;
  const std::vector<std::string> items = seedSignedInKeyring(w, seeding);
  SecretServiceStandIn keyring(
      joined({"--keyring", "locked", "--prompt-seconds", "1", "--dismiss"}, items));
  ASSERT_TRUE(keyring.ready());

  // The start asks to unlock; the user says no: no sign-in, so the
  // password window's restart, which carries the refusal.
  first = std::make_unique<SecretStore>();
  startHub(w, {"VexaDrive"}, *first);
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("terminate"); }));
  EXPECT_TRUE(w.lines.has("relaunch -73 --keyring-refused after 3"));
  EXPECT_EQ(keyring.count("questions"), 1);
  first->shutdown();

  // The restarted run shows the password window without asking again.
  restarted = std::make_unique<SecretStore>();
  startHub(w, {"VexaDrive", "-73", "--keyring-refused"}, *restarted);
  ASSERT_TRUE(w.pumpUntil([&] { return hasLine(w.loginUi.lines, "confirm demo"); }));
  EXPECT_EQ(keyring.count("questions"), 1);
  // Its own restart (say, a log-out from that window) carries it on.
  w.hub->restartApp(kRestartConfirmUser);
  EXPECT_TRUE(w.lines.has("relaunch -73 --keyring-refused after 3"));
  restarted->shutdown();

  // A start by the user asks again.
  later = std::make_unique<SecretStore>();
  startHub(w, {"VexaDrive"}, *later);
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("terminate"); }));
  EXPECT_EQ(keyring.count("questions"), 2);
  later->shutdown();
}

TEST(KeyringRestart, ALogOutWithALockedKeyringRemovesTheSignInBeforeTheRestart) {
  std::unique_ptr<SecretStore> seeding, secrets;
  HubWorld w;
  const std::vector<std::string> items = seedSignedInKeyring(w, seeding);
  SecretServiceStandIn keyring(joined({"--keyring", "locked", "--prompt-seconds", "2"}, items));
  ASSERT_TRUE(keyring.ready());
  secrets = std::make_unique<SecretStore>();
  w.useSecrets(*secrets);
  w.makeHub();
  ASSERT_EQ(w.db->initDB([] {}), 0);

  const auto start = Clock::now();
  w.hub->logout();
  EXPECT_TRUE(w.hub->isTerminating());
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("terminate"); }));
  EXPECT_GE(Clock::now() - start, 1500ms) << "the restart did not wait for the unlock";
  // The end of the process, as the application ends it.
  secrets->shutdown(1s);
  EXPECT_TRUE(w.lines.has("relaunch 0 after 3"));
  EXPECT_EQ(keyring.count("questions"), 1);
  EXPECT_EQ(keyring.count("dismissed-by-client"), 0);
  EXPECT_TRUE(keyring.items().empty()) << "the sign-in stayed in the keyring";
}

TEST(KeyringRestart, ALogOutTheKeyringRefusedIsFinishedByTheNextStartThatOpensIt) {
  std::unique_ptr<SecretStore> seeding, refusing, next;
  HubWorld w;
  const std::vector<std::string> items = seedSignedInKeyring(w, seeding);
  std::vector<std::string> left;
  {
    SecretServiceStandIn keyring(
        joined({"--keyring", "locked", "--prompt-seconds", "1", "--dismiss"}, items));
    ASSERT_TRUE(keyring.ready());
    refusing = std::make_unique<SecretStore>();
    w.useSecrets(*refusing);
    w.makeHub();
    ASSERT_EQ(w.db->initDB([] {}), 0);
    w.hub->logout();
    ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("terminate"); }));
    refusing->shutdown(1s);
    EXPECT_EQ(keyring.count("questions"), 1);
    EXPECT_EQ(keyring.items().size(), 2u);
    ASSERT_EQ(w.db->closeDB(), 0);
  }

  // The next start, with the keyring open: nobody is signed in, and the
  // tokens left behind go.
  SecretServiceStandIn keyring(joined({"--keyring", "open"}, items));
  ASSERT_TRUE(keyring.ready());
  next = std::make_unique<SecretStore>();
  startHub(w, {"VexaDrive", "0"}, *next);
  ASSERT_TRUE(w.pumpUntil([&] { return hasLine(w.loginUi.lines, "wizard"); }));
  ASSERT_TRUE(next->isAvailable());
  EXPECT_TRUE(keyring.items().empty());
  EXPECT_EQ(w.global("accessToken"), "");
  next->shutdown();
}

// "退出" while a log-out waits for the keyring's unlock question ends the
// program (no restart); the question goes with it, and the tokens are left
// to the next start that finds nobody signed in.
TEST(KeyringRestart, QuitWhileALogOutWaitsForTheKeyringEndsTheProgram) {
  std::unique_ptr<SecretStore> seeding, secrets;
  HubWorld w;
  const std::vector<std::string> items = seedSignedInKeyring(w, seeding);
  SecretServiceStandIn keyring(joined({"--keyring", "locked", "--prompt-seconds", "60"}, items));
  ASSERT_TRUE(keyring.ready());
  secrets = std::make_unique<SecretStore>();
  w.useSecrets(*secrets);
  w.makeHub();
  ASSERT_EQ(w.db->initDB([] {}), 0);
  w.hub->logout();
  ASSERT_TRUE(w.pumpUntil([&] { return keyring.count("questions") == 1; }));
  w.hub->quit();
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("terminate"); }));
  EXPECT_FALSE(relaunched(w));
  const auto stop = Clock::now();
  secrets->shutdown(1s);
  EXPECT_LT(Clock::now() - stop, 20s);  // not the question's 60 s
  EXPECT_EQ(keyring.count("dismissed-by-client"), 1);
  w.drain();
  EXPECT_FALSE(relaunched(w)) << "the answer came after the quit";
}

// A keyring that leaves the bus while its unlock question is up lets the
// start go on at once without it (here: the password window's restart).
TEST(KeyringRestart, AKeyringLeavingWhileItAsksLetsTheStartGoOn) {
  std::unique_ptr<SecretStore> seeding, secrets;
  HubWorld w;
  const std::vector<std::string> items = seedSignedInKeyring(w, seeding);
  SecretServiceStandIn keyring(joined({"--keyring", "locked", "--prompt-seconds", "60"}, items));
  ASSERT_TRUE(keyring.ready());
  secrets = std::make_unique<SecretStore>();
  startHub(w, {"VexaDrive"}, *secrets);
  ASSERT_TRUE(w.pumpUntil([&] { return secrets->isAsking(); }));
  keyring.signal(SIGKILL);
  const auto killed = Clock::now();
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("terminate"); }));
  EXPECT_LT(Clock::now() - killed, 20s);  // not the question's 60 s
  EXPECT_TRUE(w.lines.has("relaunch -73 after 3"));
  secrets->shutdown();
}

// KeePassXC with its database locked, as after a desktop login: it holds
// the start's search until its own unlock window is answered. The start
// waits, however long the user takes (VX_KEYRING_UNLOCK_SECONDS, 12 by
// default), and the unlock signs in: no password window, no restart.
TEST(KeyringRestart, WithKeePassXCLockedTheStartWaitsForItsUnlockWindow) {
  std::unique_ptr<SecretStore> seeding, next;
  HubWorld w;
  KeePassXCSecretService keepassxc;
  if (!keepassxc.installed()) GTEST_SKIP() << "keepassxc is not installed";
  ASSERT_TRUE(keepassxc.ready()) << keepassxc.error();
  seeding = std::make_unique<SecretStore>();
  w.useSecrets(*seeding);
  w.seedSignedIn();
  ASSERT_TRUE(seeding->isAvailable());
  seeding->shutdown();
  ASSERT_TRUE(keepassxc.lock());

  const char* configured = std::getenv("VX_KEYRING_UNLOCK_SECONDS");
  const auto delay = std::chrono::seconds(configured ? std::atoi(configured) : 12);
  next = std::make_unique<SecretStore>();
  startHub(w, {"VexaDrive"}, *next);
  const auto start = Clock::now();
  std::atomic<bool> answered{false};
  std::thread user([&] {
    std::this_thread::sleep_for(delay);
    answered = keepassxc.answerUnlockWindow();
  });
  const bool ended = w.mainQueue.pumpUntil(
      [&] {
        QCoreApplication::processEvents();
        return w.lines.has("engine start") || w.lines.has("terminate");
      },
      delay + 60s);
  user.join();
  ASSERT_TRUE(ended) << "answered: " << answered.load() << ", asking: " << next->isAsking()
                     << ", lines: " << ::testing::PrintToString(w.lines.all())
                     << ", KeePassXC: " << keepassxc.log();
  EXPECT_TRUE(answered.load()) << "KeePassXC showed no unlock window";
  EXPECT_GE(Clock::now() - start, delay);
  EXPECT_TRUE(w.lines.has("engine start"));
  EXPECT_FALSE(w.lines.has("terminate"));
  EXPECT_FALSE(hasLine(w.loginUi.lines, "confirm demo"));
  w.hub->close();
  w.drain();
  next->shutdown();
}

// KeePassXC as the keyring: signed in once, the next start signs in
// silently with the kept tokens; no password window, no restart.
TEST(KeyringRestart, WithKeePassXCTheNextStartSignsInWithoutAsking) {
  std::unique_ptr<SecretStore> seeding, next;
  HubWorld w;
  KeePassXCSecretService keepassxc;
  if (!keepassxc.installed()) GTEST_SKIP() << "keepassxc is not installed";
  ASSERT_TRUE(keepassxc.ready()) << keepassxc.error();
  seeding = std::make_unique<SecretStore>();
  w.useSecrets(*seeding);
  w.seedSignedIn();
  ASSERT_TRUE(seeding->isAvailable());
  seeding->shutdown();

  next = std::make_unique<SecretStore>();
  startHub(w, {"VexaDrive"}, *next);
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("engine start") || w.lines.has("terminate"); }));
  EXPECT_TRUE(w.lines.has("engine start"));
  EXPECT_FALSE(w.lines.has("terminate"));
  EXPECT_FALSE(hasLine(w.loginUi.lines, "confirm demo"));
  EXPECT_FALSE(hasLine(w.loginUi.lines, "wizard"));
  w.hub->close();
  w.drain();
  next->shutdown();
}

// ---- A keyring that is not on the bus yet --------------------------------

enum class Keeper { GnomeKeyring, KeePassXC };

struct LateKeyring {
  Keeper keeper;
  int seconds;  // after the start of the program
};

std::string lateKeyringName(const ::testing::TestParamInfo<LateKeyring>& info) {
  return std::string(info.param.keeper == Keeper::KeePassXC ? "KeePassXC" : "GnomeKeyring") +
         "After" + std::to_string(info.param.seconds) + "s";
}

// A real keyring on a bus of the test's own, which the test ends and
// starts again, as a desktop session does with its password manager.
class DesktopKeyring {
 public:
  explicit DesktopKeyring(Keeper keeper) {
    char pattern[] = "/tmp/vx-late-keyring.XXXXXX";
    if (::mkdtemp(pattern) != nullptr) folder_ = pattern;
    if (keeper == Keeper::KeePassXC) {
      keepassxc_ = std::make_unique<KeePassXCSecretService>();
      installed_ = keepassxc_->installed();
      if (installed_ && !keepassxc_->ready()) error_ = keepassxc_->error();
      return;
    }
    installed_ = GnomeKeyringSecretService::installed();
    if (!installed_) return;
    bus_ = std::make_unique<PrivateSessionBus>();
    gnome_ = std::make_unique<GnomeKeyringSecretService>(folder_);
    if (!gnome_->start()) error_ = "gnome-keyring-daemon did not take the name";
  }
  ~DesktopKeyring() {
    gnome_.reset();
    keepassxc_.reset();
    bus_.reset();
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  bool installed() const { return installed_; }
  const std::string& error() const { return error_; }
  bool start() { return keepassxc_ ? keepassxc_->start() : gnome_->start(); }
  // Ends it; true once the bus says its name is gone.
  bool stop() {
    if (keepassxc_)
      keepassxc_->stop();
    else
      gnome_->stop();
    const auto until = Clock::now() + 10s;
    while (GnomeKeyringSecretService::nameOwned() && Clock::now() < until)
      std::this_thread::sleep_for(50ms);
    return !GnomeKeyringSecretService::nameOwned();
  }

 private:
  std::string folder_;
  bool installed_ = false;
  std::string error_;
  // Made before the bus and put back after it.
  std::optional<SavedBusAddress> savedAddress_{std::in_place};
  std::unique_ptr<PrivateSessionBus> bus_;
  std::unique_ptr<GnomeKeyringSecretService> gnome_;
  std::unique_ptr<KeePassXCSecretService> keepassxc_;
};

// The demo account signed in with its tokens kept by `keyring`, which is
// then ended: the next start finds no Secret Service on the bus.
void seedSignedInThenEndKeyring(HubWorld& w, DesktopKeyring& keyring) {
  SecretStore seeding;
  w.useSecrets(seeding);
  w.seedSignedIn();
  // The writes queued by the sign-in have ended.
  ASSERT_TRUE(seeding.isAvailable());
  seeding.shutdown();
  ASSERT_TRUE(keyring.stop());
}

// Runs the main queue until `done`, for up to `limit`.
bool pumpFor(HubWorld& w, const std::function<bool()>& done, std::chrono::seconds limit) {
  return w.mainQueue.pumpUntil(
      [&] {
        QCoreApplication::processEvents();
        return done();
      },
      limit);
}

class KeyringAppearsLate : public ::testing::TestWithParam<LateKeyring> {};

// At a desktop login the program may start before the password manager:
// the start waits for the keyring to take its name, and signs in with the
// tokens it keeps; no password window, no restart.
TEST_P(KeyringAppearsLate, TheStartWaitsForItAndSignsInWithTheKeptTokens) {
  DesktopKeyring keyring(GetParam().keeper);
  if (!keyring.installed()) GTEST_SKIP() << "the keyring is not installed";
  ASSERT_TRUE(keyring.error().empty()) << keyring.error();
  HubWorld w;
  seedSignedInThenEndKeyring(w, keyring);

  SecretStore next;
  startHub(w, {"VexaDrive"}, next);
  const auto start = Clock::now();
  const auto delay = std::chrono::seconds(GetParam().seconds);
  std::atomic<int> started{0};
  std::thread desktop([&] {
    std::this_thread::sleep_for(delay);
    started = keyring.start() ? 1 : -1;
  });
  const bool ended = pumpFor(
      w, [&] { return w.lines.has("engine start") || w.lines.has("terminate"); }, delay + 60s);
  desktop.join();
  ASSERT_EQ(started.load(), 1) << keyring.error();
  ASSERT_TRUE(ended);
  EXPECT_GE(Clock::now() - start, delay);
  EXPECT_TRUE(w.lines.has("engine start"));
  EXPECT_FALSE(w.lines.has("terminate"));
  EXPECT_FALSE(hasLine(w.loginUi.lines, "confirm demo"));
  EXPECT_FALSE(hasLine(w.loginUi.lines, "wizard"));
  // Meanwhile the item showed that it connects, with the menu that quits.
  EXPECT_TRUE(w.lines.has("status connecting"));
  EXPECT_TRUE(w.lines.has("menu not-logged-in"));
  w.hub->close();
  w.drain();
  next.shutdown();
}

INSTANTIATE_TEST_SUITE_P(Desktop, KeyringAppearsLate,
                         ::testing::Values(LateKeyring{Keeper::GnomeKeyring, 5},
                                           LateKeyring{Keeper::GnomeKeyring, 20},
                                           LateKeyring{Keeper::KeePassXC, 5},
                                           LateKeyring{Keeper::KeePassXC, 20}),
                         lateKeyringName);

// Where no keyring comes, the wait ends and the password is asked as
// without a keyring (the restart for it); a machine whose sign-in never
// reached a keyring does not wait at all.
struct NoKeyring {
  const char* name;
  bool keptInKeyring;
};

class KeyringNeverAppears : public ::testing::TestWithParam<NoKeyring> {};

TEST_P(KeyringNeverAppears, TheStartAsksForThePasswordAsWithoutAKeyring) {
  DesktopKeyring keyring(Keeper::GnomeKeyring);
  if (!keyring.installed()) GTEST_SKIP() << "gnome-keyring is not installed";
  ASSERT_TRUE(keyring.error().empty()) << keyring.error();
  HubWorld w;
  if (GetParam().keptInKeyring) {
    seedSignedInThenEndKeyring(w, keyring);
  } else {
    ASSERT_TRUE(keyring.stop());
    // The sign-in reaches no keyring: this run keeps it in memory only.
    SecretStore seeding;
    w.useSecrets(seeding);
    w.seedSignedIn();
    seeding.shutdown();
  }
  const auto wait = GetParam().keptInKeyring ? 2s : 60s;
  w.keyringAppearWait = wait;
  SecretStore next;
  startHub(w, {"VexaDrive"}, next);
  const auto start = Clock::now();
  ASSERT_TRUE(pumpFor(
      w, [&] { return w.lines.has("terminate"); }, 90s));
  EXPECT_TRUE(w.lines.has("relaunch -73 after 3"));
  if (GetParam().keptInKeyring) {
    EXPECT_GE(Clock::now() - start, wait);
  } else {
    EXPECT_LT(Clock::now() - start, wait) << "waited for a keyring that never kept the sign-in";
  }
  next.shutdown();
}

INSTANTIATE_TEST_SUITE_P(Desktop, KeyringNeverAppears,
                         ::testing::Values(NoKeyring{"KeptInKeyring", true},
                                           NoKeyring{"NeverInKeyring", false}),
                         [](const ::testing::TestParamInfo<NoKeyring>& info) {
                           return std::string(info.param.name);
                         });

// A keyring that kept the sign-in and is gone for good (its password
// manager no longer starts with the desktop) is waited for by one start
// only: the password sign-in of the restart after it reaches no keyring,
// and the next start asks for the password at once. A keyring that comes
// back while a password window is up keeps the sign-in made there, and the
// start after it signs in from it without asking.
TEST(KeyringRestart, AKeyringGoneForGoodIsWaitedForOnceAndOneThatComesBackKeepsTheNextSignIn) {
  DesktopKeyring keyring(Keeper::GnomeKeyring);
  if (!keyring.installed()) GTEST_SKIP() << "gnome-keyring is not installed";
  ASSERT_TRUE(keyring.error().empty()) << keyring.error();
  HubWorld w;
  seedSignedInThenEndKeyring(w, keyring);
  const std::string database = w.home + "/.movari/movari.db";
  w.keyringAppearWait = 2s;

  // A start ends in the restart for the password; returns whether it
  // waited for a keyring meanwhile.
  auto startUntilRestart = [&](SecretStore& secrets) {
    startHub(w, {"VexaDrive"}, secrets);
    bool waited = false;
    EXPECT_TRUE(pumpFor(
        w,
        [&] {
          waited = waited || secrets.isWaitingForService();
          return w.lines.has("terminate");
        },
        30s));
    EXPECT_TRUE(w.lines.has("relaunch -73 after 3"));
    secrets.shutdown();
    return waited;
  };
  // The restart's password window, answered; returns the new access token
  // once the keyring writes it queued have ended.
  auto signInAtTheRestart = [&](SecretStore& secrets, const std::function<void()>& meanwhile) {
    startHub(w, {"VexaDrive", "-73"}, secrets);
    EXPECT_TRUE(w.pumpUntil([&] { return w.loginUi.isConfirmOpen(); }));
    meanwhile();
    EXPECT_EQ(w.client->loginWithName(kDemoAccount, kDemoPassword, "ALL", std::nullopt), 0);
    w.loginUi.confirm(0);
    EXPECT_TRUE(w.lines.has("engine start"));
    EXPECT_TRUE(waitForQueuedKeyringCalls(secrets));
    const std::string token = w.client->accessToken().value_or("");
    w.hub->close();
    w.drain();
    secrets.shutdown();
    return token;
  };

  SecretStore first;
  EXPECT_TRUE(startUntilRestart(first));
  SecretStore firstRestart;
  (void)signInAtTheRestart(firstRestart, [] {});
  EXPECT_FALSE(StoreSecrets::tokensKeptInKeyring(database))
      << "a sign-in no keyring kept is still waited for";

  SecretStore second;
  EXPECT_FALSE(startUntilRestart(second)) << "the start waited for a keyring again";

  // The keyring is back after the restart looked for it.
  SecretStore secondRestart;
  const std::string token =
      signInAtTheRestart(secondRestart, [&] { ASSERT_TRUE(keyring.start()) << keyring.error(); });
  EXPECT_TRUE(StoreSecrets::tokensKeptInKeyring(database));
  {
    SecretStore reader;
    SecretStore::Secrets kept;
    EXPECT_EQ(reader.lookupAll({{"database", database}, {"setting", "accessToken"}}, kept),
              SecretStore::Result::Ok);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.begin()->second, token) << "the sign-in stayed in memory only";
  }

  SecretStore third;
  startHub(w, {"VexaDrive"}, third);
  ASSERT_TRUE(pumpFor(
      w, [&] { return w.lines.has("engine start") || w.lines.has("terminate"); }, 30s));
  EXPECT_TRUE(w.lines.has("engine start"));
  EXPECT_FALSE(w.lines.has("terminate"));
  EXPECT_FALSE(w.loginUi.isConfirmOpen());
  w.hub->close();
  w.drain();
  third.shutdown();
}

// A log-out that finds no keyring on the bus (it quit while the program
// ran) waits for one the same way: the tokens leave the keyring that
// appears, before the restart.
TEST(KeyringRestart, ALogOutWaitsForAKeyringThatIsNotThereYet) {
  DesktopKeyring keyring(Keeper::GnomeKeyring);
  if (!keyring.installed()) GTEST_SKIP() << "gnome-keyring is not installed";
  ASSERT_TRUE(keyring.error().empty()) << keyring.error();
  HubWorld w;
  SecretStore secrets;
  w.useSecrets(secrets);
  w.seedSignedIn();
  ASSERT_TRUE(secrets.isAvailable());
  const std::string database = w.home + "/.movari/movari.db";
  w.makeHub();
  ASSERT_EQ(w.db->initDB([] {}), 0);
  ASSERT_TRUE(keyring.stop());

  const auto start = Clock::now();
  w.hub->logout();
  std::atomic<int> started{0};
  std::thread desktop([&] {
    std::this_thread::sleep_for(3s);
    started = keyring.start() ? 1 : -1;
  });
  const bool ended = pumpFor(
      w, [&] { return w.lines.has("terminate"); }, 60s);
  desktop.join();
  ASSERT_EQ(started.load(), 1);
  ASSERT_TRUE(ended);
  EXPECT_GE(Clock::now() - start, 3s) << "the restart did not wait for the keyring";
  EXPECT_TRUE(w.lines.has("relaunch 0 after 3"));
  secrets.shutdown(1s);
  SecretStore after;
  SecretStore::Secrets left;
  EXPECT_EQ(after.lookupAll({{"database", database}}, left), SecretStore::Result::Ok);
  EXPECT_TRUE(left.empty()) << "the sign-in stayed in the keyring";
}

}  // namespace
}  // namespace vx::test
