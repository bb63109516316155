// The shell's wiring of the preferences window, casting and the casting hot
// key: each reaches the part that does the work.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <filesystem>
#include <optional>

#include "app/CastrelEntry.h"
#include "app/Integration/QVShortCutManager.h"
#include "app/PreferencesWiring.h"
#include "app/SyncEngine.h"
#include "app/tests/HubWorld.h"
#include "casting/QVCastrel.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/records/TextOrder.h"
#include "sdk/MovariPushAPIClient.h"

namespace vx::test {
namespace {

// Accepts each hot key and keeps a copy of it, action included, so a test can run the action
// itself in place of a key press. Unregistering only notes the name and leaves keys as it was, so
// keys is the history of registrations, not the set in force.
class RecordingRegistry final : public HotKeyRegistry {
 public:
  bool registerHotKey(const HotKey& hotKey) override {
    keys.push_back(hotKey);
    return true;
  }
  void unregisterHotKey(const std::string& name) override { unregistered.push_back(name); }
  std::vector<HotKey> keys;
  std::vector<std::string> unregistered;
};

// A casting controller on the world's client and main queue; nothing is
// captured in these tests.
struct Casting {
  // Members are initialised in declaration order, whatever order this list has. deps(w) runs just
  // before castrel is built and hands out the address of push, so push must stay declared before
  // castrel, and castrel before entry. Destruction runs the other way, so push outlives castrel.
  explicit Casting(HubWorld& w)
      : push(*w.client, w.client->config().pushURL, w.mainQueue),
        castrel(deps(w)),
        entry(castrel) {}
  QVCastrel::Dependencies deps(HubWorld& w) {
    QVCastrel::Dependencies d;
    d.api = w.client.get();
    d.push = &push;
    d.mainQueue = &w.mainQueue;
    d.clock = &w.clock;
    d.animate = false;
    return d;
  }
  MovariPushAPIClient push;
  QVCastrel castrel;
  CastrelEntry entry;
};

TEST(Wiring, AfterARootMoveTheFileManagerLearnsTheNewRootAndTheIconsComeBack) {
  HubWorld w;
  w.extraHooks = [&w](UISchedulerHooks& hooks) {
    hooks.fileManagerRootChanged = [&w](const std::string& r) { w.lines.add("file manager " + r); };
    hooks.setupFolderIcons = [&w] { w.lines.add("folder icons " + w.engine.root); };
  };
  w.makeHub();
  w.engine.root = w.dir.path() + "/Moved/VexaDrive/";
  w.hub->refreshFinderPlugin();
  w.drain();
  // The work is due 2000 ms after the refresh: at 1999 ms neither line may be there, and one more
  // millisecond brings it due. Each advance is followed by a drain, so that work which came due
  // has run before the checks.
  w.clock.advance(std::chrono::milliseconds(1999));
  w.drain();
  EXPECT_FALSE(w.lines.has("bookmark " + w.engine.root));
  EXPECT_FALSE(w.lines.has("file manager " + w.engine.root));
  w.clock.advance(std::chrono::milliseconds(1));
  w.drain();
  EXPECT_TRUE(w.lines.has("bookmark " + w.engine.root));
  EXPECT_TRUE(w.lines.has("file manager " + w.engine.root));
  EXPECT_TRUE(w.lines.has("folder icons " + w.engine.root));
}

TEST(Wiring, AShareLinkAsksTheUserOnlyForNumericIdentifiers) {
  HubWorld w;
  Casting c(w);
  // One bad identifier refuses the whole list, as {"7", ""} shows. The other cases are an empty
  // list, letters, either sign, a trailing space, zero, and a twenty-digit number too large for 64
  // bits.
  const std::vector<std::vector<std::string>> refused = {
      {}, {"7", ""}, {"abc"}, {"-5"}, {"+5"}, {"12 "}, {"0"}, {"99999999999999999999"}};
  for (const auto& ids : refused) {
    EXPECT_EQ(c.entry.startShareWithUsers(ids), kQVInvalidArgument) << ids.size();
    EXPECT_EQ(c.castrel.shareQuestion(), nullptr);
  }
  // Zero here means the question is open, not that the user agreed: the call returns while the box
  // still waits, which lets the test read its text.
  EXPECT_EQ(c.entry.startShareWithUsers({"12", "34"}), 0);
  QMessageBox* question = c.castrel.shareQuestion();
  ASSERT_NE(question, nullptr);
  EXPECT_NE(question->informativeText().indexOf("12, 34"), -1)
      << question->informativeText().toStdString();
  EXPECT_EQ(c.entry.status(), 0) << "nothing starts before the user agrees";
  question->close();
}

TEST(Wiring, SignInRegistersTheCastingHotKeyForTheInputWindow) {
  HubWorld w;
  Casting c(w);
  UserDefaults defaults(w.dir.path() + "/prefs.json");
  RecordingRegistry registry;
  QVShortCutManager shortcuts(defaults, registry);
  w.extraHooks = [&](UISchedulerHooks& h) {
    h.registerCastingHotKey = [&] { (void)registerCastingHotKey(shortcuts, c.entry); };
  };
  w.makeHub();
  w.hub->startWithCallback(nullptr);
  EXPECT_TRUE(registry.keys.empty()) << "not before the sign-in";
  w.loginUi.finishWizard(w.demoLogin());
  ASSERT_EQ(registry.keys.size(), 1u);
  EXPECT_EQ(registry.keys[0].name, kDemoHotKeyName);
  EXPECT_EQ((KeyCombo{registry.keys[0].keyCode, registry.keys[0].modifiers}),
            QVShortCutManager::demoKeyCombo());
  ASSERT_TRUE(registry.keys[0].action);
  // Runs the stored action as a key press would. It was bound to c.entry at registration, so the
  // window has to appear in the controller behind that entry.
  registry.keys[0].action();
  ASSERT_NE(c.castrel.inputWindow(), nullptr);
  EXPECT_TRUE(c.castrel.inputWindow()->isVisible());
  c.castrel.inputWindow()->close();
}

TEST(Wiring, PreferencesOpenOnceAndTheirActionsReachHubClientAndEngine) {
  HubWorld w;
  Casting c(w);
  w.hub->startWithCallback(nullptr);
  w.loginUi.finishWizard(w.demoLogin());
  SyncEngine engine(*w.db, *w.client, *w.logger, Clock::system());
  engine.setHub(*w.hub);
  SettingsActions actions =
      makeSettingsActions(SettingsWiring{*w.hub, engine, *w.db, *w.client, c.entry, w.mainQueue});

  // Before the engine runs, a selective-sync change waits for it instead of
  // being dropped.
  std::filesystem::create_directories(w.root + "docs");
  actions.selectSyncChanged({w.root + "docs/"});
  w.drain();
  std::vector<std::string> excluded;
  ASSERT_EQ(w.db->getExcludeDirs(excluded), 0);
  EXPECT_TRUE(excluded.empty());

  // Counts how often the window asks for its dependencies. Closing keeps the window object, so the
  // second open shows the same one again and the count stays at 1.
  int made = 0;
  PreferencesWindow preferences(*w.db, actions, [&] {
    ++made;
    MainSettingDependencies d;
    d.store = w.db.get();
    return d;
  });
  preferences.open();
  MainSettingWindowController* first = preferences.window();
  ASSERT_NE(first, nullptr);
  first->close();
  preferences.open();
  EXPECT_EQ(preferences.window(), first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(made, 1);

  // HTTPS reaches the hub (client and store); the proxy reaches the client.
  actions.setHttps(true);
  EXPECT_EQ(w.global("isHttps"), "1");
  UserSettingInfo settings;
  ASSERT_EQ(w.db->loadCurUserSettingInfo(settings), 0);
  settings.proxyMainType = 2;
  settings.proxyType = 0;
  settings.ip = "127.0.0.1";
  settings.port = 3128;
  ASSERT_EQ(w.db->setUserSettingInfo(settings), 0);
  // The call takes no arguments, so the changed settings have to be in the store before it. Type 2
  // with port 3128 turns the client's proxy on; type 0 turns it off below, although the address
  // and port are still stored.
  actions.updateProxySetting();
  EXPECT_TRUE(w.client->isProxyEnabled());
  EXPECT_EQ(w.client->proxyPort(), 3128);
  settings.proxyMainType = 0;
  ASSERT_EQ(w.db->setUserSettingInfo(settings), 0);
  actions.updateProxySetting();
  EXPECT_FALSE(w.client->isProxyEnabled());

  // Once the engine runs, the change is the engine's: the exclusion is
  // stored.
  engine.startupModules();
  EXPECT_TRUE(w.pumpUntil([&] {
    // Emptied before each try, so that only what this read returns can end the wait.
    excluded.clear();
    return w.db->getExcludeDirs(excluded) == 0 && !excluded.empty();
  }));
  // Exactly one entry, in lower case: the request made before the start was kept and stored once.
  EXPECT_EQ(excluded, std::vector<std::string>{records::lowercased(w.root + "docs/")});
  engine.shutdown();

  // A root move asked for before the (next) engine runs waits for it, then
  // the folder moves and the completion arrives on the main queue.
  SyncEngine next(*w.db, *w.client, *w.logger, Clock::system());
  next.setHub(*w.hub);
  SettingsActions nextActions =
      makeSettingsActions(SettingsWiring{*w.hub, next, *w.db, *w.client, c.entry, w.mainQueue});
  std::filesystem::create_directories(w.dir.path() + "/Elsewhere");
  const std::string destination = w.dir.path() + "/Elsewhere/VexaDrive/";
  // Stays empty until the completion runs, which tells "not called yet" from a result of 0.
  std::optional<int32_t> result;
  nextActions.moveRootDir(destination, [&](int32_t code) {
    EXPECT_TRUE(w.mainQueue.isCurrent());
    result = code;
  });
  w.drain();
  EXPECT_FALSE(result.has_value());
  next.startupModules();
  EXPECT_TRUE(w.pumpUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result.value_or(-1), 0);
  ASSERT_EQ(w.db->loadCurUserSettingInfo(settings), 0);
  EXPECT_EQ(settings.rootDir, destination);
  EXPECT_TRUE(std::filesystem::is_directory(destination));
  // The old folder must be gone as well, since a copy would also pass the check on the
  // destination.
  EXPECT_FALSE(std::filesystem::exists(w.root));
  next.shutdown();
  preferences.window()->close();
}

}  // namespace
}  // namespace vx::test
