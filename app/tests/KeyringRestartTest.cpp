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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/HubWorld.h"
#include "platform/SecretStore.h"
#include "platform/tests/KeePassXCSecretService.h"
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
  ASSERT_TRUE(ended);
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

}  // namespace
}  // namespace vx::test
