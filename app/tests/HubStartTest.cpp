// The hub's start: how the user gets signed in, and what the signed-in
// state starts.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tests/HubWorld.h"
#include "sync/engine/RootMark.h"

namespace vx::test {
namespace {

TEST(HubStart, NobodyStoredOpensTheWizardAndItsLoginStartsSyncing) {
  HubWorld w;
  w.hub->startWithCallback(nullptr);
  EXPECT_EQ(w.loginUi.lines, std::vector<std::string>({"wizard", "raise-wizard"}));
  EXPECT_TRUE(w.lines.has("menu not-logged-in"));
  EXPECT_FALSE(w.lines.has("engine start"));

  // The wizard ends with a new setup that leaves two folders out.
  UserLoginInfo info = w.demoLogin();
  info.excludeDirs = {"/a/", "/b/c/"};
  w.loginUi.finishWizard(info);
  EXPECT_TRUE(w.lines.has("engine start"));
  EXPECT_TRUE(w.lines.has("menu logged-in"));
  EXPECT_TRUE(w.lines.has("bookmark " + w.root));
  EXPECT_EQ(w.loginUi.lines.back(), "close-wizard");
  EXPECT_TRUE(std::filesystem::is_directory(w.root + ".movari.cache"));
  EXPECT_EQ(w.global("curUserID"), std::to_string(w.demoID));
  EXPECT_EQ(w.global("computerName"), kHostName);
  std::vector<std::string> excluded;
  w.db->getExcludeDirs(excluded);
  // The store gives its exclusions back lower-cased.
  const std::string lowRoot = QString::fromStdString(w.root).toLower().toStdString();
  EXPECT_EQ(excluded, (std::vector<std::string>{lowRoot + "a/", lowRoot + "b/c/"}));
  ASSERT_EQ(w.notifier.entries.size(), 1u);
  EXPECT_EQ(w.notifier.entries[0].notification.title, kQVConnectedMovariTitleString);
  // A wizard login does not count as a refresh for the network retry.
  EXPECT_FALSE(w.hub->tokenHasBeenRefreshed());
}

// Every row of the start-up decision for a store that holds a user.
TEST(HubStart, StoredUserDecisionTable) {
  enum class Fault { None, EmptyRefreshToken, NetworkDown, ServerUnavailable, Revoked };
  struct Row {
    const char* name;
    std::vector<std::string> args;
    Fault fault;
    std::vector<std::string> expectLines;  // lines that must be there
    bool refreshed;
  };
  const std::vector<Row> rows = {
      {"refresh ok", {"VexaDrive"}, Fault::None, {"menu logged-in", "engine start"}, true},
      {"ordinary restart 20009", {"VexaDrive", "20009"}, Fault::None, {"engine start"}, true},
      {"confirmation -73", {"VexaDrive", "-73abc"}, Fault::None, {"menu not-logged-in"}, false},
      {"empty refresh token",
       {"VexaDrive"},
       Fault::EmptyRefreshToken,
       {"relaunch -73 after 3", "terminate"},
       false},
      {"network failure -90", {"VexaDrive"}, Fault::NetworkDown, {"engine start"}, false},
      {"server unavailable 9000", {"VexaDrive"}, Fault::ServerUnavailable, {"engine start"}, false},
      {"refresh refused",
       {"VexaDrive"},
       Fault::Revoked,
       {"relaunch -73 after 3", "terminate"},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HubWorld w(row.args);
    w.seedSignedIn();
    if (row.fault == Fault::EmptyRefreshToken) {
      ASSERT_EQ(w.db->initDB([] {}), 0);
      w.db->setGlobalSetting("refreshToken", "");
      ASSERT_EQ(w.db->closeDB(), 0);
    }
    movari::local::Fault fault;
    fault.path = "/oauth/access_token";
    fault.times = -1;
    if (row.fault == Fault::NetworkDown) fault.dropConnection = true;
    if (row.fault == Fault::ServerUnavailable) fault.status = 503;
    if (row.fault == Fault::NetworkDown || row.fault == Fault::ServerUnavailable) {
      w.service->addFault(fault);
    }
    if (row.fault == Fault::Revoked) w.service->revokeTokens(w.demoID);
    w.service->clearRequests();

    w.hub->startWithCallback(nullptr);
    const bool confirm = row.args.size() > 1 && row.args[1].rfind("-73", 0) == 0;
    if (!confirm) {
      w.pumpUntil([&] { return w.lines.has("engine start") || w.lines.has("terminate"); });
    }
    for (const auto& l : row.expectLines) EXPECT_TRUE(w.lines.has(l)) << l;
    EXPECT_EQ(w.hub->tokenHasBeenRefreshed(), row.refreshed);
    if (confirm) {
      EXPECT_EQ(w.loginUi.lines, std::vector<std::string>({"confirm demo", "raise-confirm"}));
      EXPECT_FALSE(w.lines.has("engine start"));
    }
    if (row.fault == Fault::EmptyRefreshToken) {
      // Refused without asking the service.
      EXPECT_TRUE(w.service->requests().empty());
    }
    if (row.refreshed) {
      // The refreshed pair is what the store now holds.
      EXPECT_NE(w.global("accessToken"), w.storedAccess);
      EXPECT_EQ(w.global("accessToken"), w.client->accessToken().value_or(""));
    }
  }
}

TEST(HubStart, ConfirmationWithoutAStoredUserOpensTheWizard) {
  HubWorld w({"VexaDrive", "-73"});
  w.hub->startWithCallback(nullptr);
  EXPECT_EQ(w.loginUi.lines.front(), "wizard");
}

TEST(HubStart, ConfirmationStoresTheNewTokensAndHostBeforeSigningIn) {
  HubWorld w({"VexaDrive", "-73"});
  w.seedSignedIn();
  w.hostName = "renamed-host";  // the reason the confirmation was asked for
  w.hub->startWithCallback(nullptr);
  ASSERT_TRUE(w.loginUi.isConfirmOpen());
  // The window signs in again, then reports success.
  ASSERT_EQ(w.client->loginWithName(kDemoAccount, kDemoPassword, "ALL", std::nullopt), 0);
  w.loginUi.confirm(0);
  EXPECT_FALSE(w.loginUi.isConfirmOpen());
  EXPECT_EQ(w.global("computerName"), "renamed-host");
  EXPECT_EQ(w.global("accessToken"), w.client->accessToken().value_or(""));
  EXPECT_TRUE(w.lines.has("engine start"));
  EXPECT_FALSE(w.lines.has("terminate"));
}

TEST(HubStart, ChangedComputerNameRestartsForConfirmation) {
  HubWorld w;
  w.seedSignedIn();
  w.hostName = "another-host";
  w.hub->startWithCallback(nullptr);
  w.pumpUntil([&] { return w.lines.has("terminate"); });
  EXPECT_TRUE(w.lines.has("relaunch -73 after 3"));
  EXPECT_FALSE(w.lines.has("engine start"));
}

TEST(HubStart, MissingRootFolderShowsThePanelInsteadOfSyncing) {
  HubWorld w;
  w.seedSignedIn();
  std::filesystem::remove_all(w.root);
  w.hub->startWithCallback(nullptr);
  w.pumpUntil([&] { return w.lines.has("root-missing panel " + w.root); });
  EXPECT_TRUE(w.lines.has("menu none"));
  EXPECT_TRUE(w.lines.has("status error"));
  EXPECT_FALSE(w.lines.has("engine start"));
  // The engine reporting the loss again opens no second panel.
  w.hub->rootDirMiss();
  w.drain();
  EXPECT_EQ(w.lines.count("root-missing panel " + w.root), 1u);
}

// The sync folder is known by its mark: an empty folder made at its path,
// or a link put there that leads to a folder without the mark, is a missing
// folder; a link leading to the marked folder is the sync folder.
TEST(HubStart, AFolderWithoutTheMarkAtTheRootPathShowsThePanel) {
  enum class AtPath { EmptyFolder, LinkToAnotherFolder, LinkToTheMarkedFolder };
  for (AtPath atPath :
       {AtPath::EmptyFolder, AtPath::LinkToAnotherFolder, AtPath::LinkToTheMarkedFolder}) {
    SCOPED_TRACE(static_cast<int>(atPath));
    HubWorld w;
    w.seedSignedIn();
    ASSERT_EQ(w.db->initDB([] {}), 0);
    ASSERT_TRUE(markChosenRoot(*w.db, w.demoLogin().userID, w.root));
    ASSERT_EQ(w.db->closeDB(), 0);
    const std::string path = w.root.substr(0, w.root.size() - 1);
    std::filesystem::rename(path, path + ".away");
    std::filesystem::create_directory(path + ".other");
    switch (atPath) {
      case AtPath::EmptyFolder:
        std::filesystem::create_directory(path);
        break;
      case AtPath::LinkToAnotherFolder:
        std::filesystem::create_directory_symlink(path + ".other", path);
        break;
      case AtPath::LinkToTheMarkedFolder:
        std::filesystem::create_directory_symlink(path + ".away", path);
        break;
    }
    w.hub->startWithCallback(nullptr);
    if (atPath == AtPath::LinkToTheMarkedFolder) {
      EXPECT_TRUE(w.pumpUntil([&] { return w.lines.has("engine start"); }));
      EXPECT_FALSE(w.lines.has("root-missing panel " + w.root));
    } else {
      EXPECT_TRUE(w.pumpUntil([&] { return w.lines.has("root-missing panel " + w.root); }));
      EXPECT_FALSE(w.lines.has("engine start"));
    }
  }
}

// A sync folder chosen through a link (a folder kept on another disk,
// linked into the home): the sign-in marks the folder behind the link, and
// the signed-in state starts syncing there.
TEST(HubStart, ASignInThroughALinkMarksTheFolderBehindItAndSyncs) {
  HubWorld w;
  const std::string path = w.root.substr(0, w.root.size() - 1);
  const std::string real = path + ".disk";
  std::filesystem::create_directory(real);
  std::filesystem::create_directory_symlink(real, path);
  w.hub->startWithCallback(nullptr);
  w.loginUi.finishWizard(w.demoLogin());
  EXPECT_TRUE(w.pumpUntil([&] { return w.lines.has("engine start"); }));
  EXPECT_FALSE(w.lines.has("root-missing panel " + w.root));
  EXPECT_TRUE(readRootMark(real).has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(path));
}

TEST(HubStart, StartCallbackRunsOnceAcrossLaterSignIns) {
  HubWorld w;
  w.seedSignedIn();
  int runs = 0;
  w.hub->startWithCallback([&] { ++runs; });
  w.pumpUntil([&] { return w.lines.has("engine start"); });
  EXPECT_EQ(runs, 1);
  // A network recovery signs in again in the background.
  w.hub->performBackgroundLogin();
  w.pumpUntil([&] { return w.lines.count("engine start") == 2; });
  EXPECT_EQ(runs, 1);
}

TEST(HubStart, UpdateCheckTenSecondsAfterSignInOpensOnlyTheDownloadPage) {
  HubWorld w({"VexaDrive"}, /*announceNewerVersion=*/true);
  w.seedSignedIn();
  w.hub->startWithCallback(nullptr);
  w.pumpUntil([&] { return w.lines.has("engine start"); });
  w.drain();
  EXPECT_TRUE(w.notifier.entries.empty());
  w.clock.advance(std::chrono::seconds(10));
  w.pumpUntil([&] { return !w.notifier.entries.empty(); });
  ASSERT_EQ(w.notifier.entries.size(), 1u);
  EXPECT_NE(w.notifier.entries[0].notification.body.find("9.9.1"), std::string::npos);
  w.notifier.click(0);
  EXPECT_TRUE(w.lines.has("open https://download.movari.example/vexadrive"));
}

// The local service as the demo runs it names the running version as the
// newest: the check is made, and no update is shown.
TEST(HubStart, TheLocalServiceByDefaultAnnouncesNoUpdate) {
  HubWorld w;
  w.seedSignedIn();
  w.hub->startWithCallback(nullptr);
  w.pumpUntil([&] { return w.lines.has("engine start"); });
  w.drain();
  const auto checks = [&] {
    size_t n = 0;
    for (const auto& r : w.service->requests()) n += r.header("t") == "8400" ? 1 : 0;
    return n;
  };
  EXPECT_EQ(checks(), 0u);
  w.clock.advance(std::chrono::seconds(10));
  ASSERT_TRUE(w.pumpUntil([&] { return checks() == 1; }));
  w.drain();  // the check's answer has been read and judged
  EXPECT_TRUE(w.notifier.entries.empty());
}

}  // namespace
}  // namespace vx::test
