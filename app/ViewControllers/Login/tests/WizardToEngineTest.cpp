// End to end without the application shell: a new user goes through the
// wizard against the local service (demo account, the proposed folder, one
// folder left out), the result is stored the way the hub stores it, and the
// sync engine then brings everything but the excluded folder down, and the
// user's own new file up.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <filesystem>

#include "app/ViewControllers/Login/ChooseRootDirViewController.h"
#include "app/ViewControllers/Login/LoginAllViewController.h"
#include "app/ViewControllers/Login/LoginAssistantWindowController.h"
#include "app/ViewControllers/Login/SelectSyncViewController.h"
#include "app/ViewControllers/Login/tests/WizardFixture.h"
#include "app/ViewControllers/SelectSync/SelectSyncWindowController.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/records/SyncSource.h"
#include "foundation/records/UserInfo.h"
#include "foundation/records/UserSettingInfo.h"
#include "foundation/store/LocalFolderNames.h"
#include "sync/engine/EngineAssembly.h"
#include "sync/engine/tests/DownloadWorld.h"
#include "sync/tasks/RecordingSyncHub.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class WizardToEngineTest : public test::WizardFixture {
 protected:
  void TearDown() override {
    if (engine_) engine_->stop();
    engine_.reset();
    if (pushQueue_) pushQueue_->shutdown();
    logger_.reset();
    WizardFixture::TearDown();
  }

  // Runs the wizard as a user would and returns its one result.
  UserLoginInfo runWizard(const std::string& exclude) {
    int calls = 0;
    UserLoginInfo result;
    LoginAssistantWindowController w(services(), {}, [&](const UserLoginInfo& info) {
      ++calls;
      result = info;
    });
    w.show();
    auto* account = dynamic_cast<LoginAllViewController*>(w.currentPage());
    account->nameField()->setText(test::kDemoName);
    account->passwordField()->setText(test::kDemoPassword);
    QTest::mouseClick(w.nextButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return w.pageCount() == 2; }));
    QTest::mouseClick(w.nextButton(), Qt::LeftButton);  // the proposed folder
    if (auto* folderPage = dynamic_cast<ChooseRootDirViewController*>(w.currentPage())) {
      EXPECT_TRUE(press(folderPage->openAlert(), "确定"));  // it already holds files
    }
    auto* page = dynamic_cast<SelectSyncViewController*>(w.currentPage());
    EXPECT_NE(page, nullptr);
    if (!page) return result;
    page->selectSyncMatrixChanged(1);
    QTest::mouseClick(page->selectSyncButton(), Qt::LeftButton);
    auto* sheet = page->selectSyncWC();
    EXPECT_TRUE(waitFor([&] { return !sheet->isListing(); }));
    sheet->checkBoxClicked(*sheet->tree().findNode(exclude));
    QTest::mouseClick(sheet->updateButton(), Qt::LeftButton);
    QTest::mouseClick(w.nextButton(), Qt::LeftButton);  // first tutorial page
    if (page->openAlert()) {
      caseAlert_ = page->openAlert()->text().toStdString();
      EXPECT_TRUE(press(page->openAlert(), "继续"));
    }
    QTest::mouseClick(w.skipButton(), Qt::LeftButton);
    QTest::mouseClick(w.nextButton(), Qt::LeftButton);  // "完成"
    EXPECT_EQ(calls, 1);
    return result;
  }

  // What the hub does with the result: the settings row with the folder and
  // the absolute exclusions, the user, the tokens; then the two folders.
  void storeAsTheHubDoes(const UserLoginInfo& r) {
    UserSettingInfo settings;
    settings.userID = r.userID;
    settings.name = r.name;
    settings.rootDir = r.rootDir;
    std::vector<std::string> excluded;
    for (const auto& e : r.excludeDirs) {
      excluded.push_back(r.rootDir.substr(0, r.rootDir.size() - 1) + e);
    }
    UserInfo user;
    user.userID = r.userID;
    user.name = r.displayName;
    SyncSource self;
    self.userID = r.userID;
    store_->initUserInfo(r.userID, r.accessToken, r.refreshToken, "", user, self,
                         r.usePreviousSetting, settings, excluded);
    store_->initWithUserID(r.userID, r.rootDir);
    client_->setUserID(r.userID);
    fs::create_directories(r.rootDir + kLocalCacheDir);
  }

  void startEngine(const std::string& root) {
    logger_ = std::make_unique<QVLogger>(home_, clock_, mainQueue_, "1.0.0");
    pushQueue_ = std::make_unique<SerialQueue>("com.movari.pushQueue");
    service_->setPushHoldTime(3000);  // polls held longer than a quick reply
    engine_ =
        std::make_unique<EngineAssembly>(*store_, *client_, *logger_, clock_, hub_, *pushQueue_);
    engine_->sources.setCurUserID(demoID_);
    engine_->sources.setRootPath(root);
    engine_->manager->startupModules();
  }

  bool processorIdle() {
    bool idle = false;
    engine_->manager->runOnQueue(
        [&] { idle = engine_->manager->taskProcessor().isSafeToAppendTasks(); });
    return idle;
  }
  void step() {
    clock_.advance(1s);
    mainQueue_.pumpUntil([] { return false; }, 30ms);
    for (int i = 0; i < 400 && !processorIdle(); ++i) {
      mainQueue_.pumpUntil([] { return false; }, 20ms);
    }
  }
  // Until the engine reported "finish" three checks in a row, over at
  // least 800 ms of real time (file events are coalesced for 300 ms).
  bool settle() {
    int inRow = 0;
    auto since = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
      size_t before = hub_.count("finish");
      step();
      if (hub_.count("finish") > before && processorIdle()) {
        if (++inRow >= 3 && std::chrono::steady_clock::now() - since > 800ms) return true;
      } else {
        inRow = 0;
        since = std::chrono::steady_clock::now();
      }
    }
    return false;
  }

  std::string caseAlert_;
  ManualClock clock_;
  RecordingSyncHub hub_;
  std::unique_ptr<QVLogger> logger_;
  std::unique_ptr<SerialQueue> pushQueue_;
  std::unique_ptr<EngineAssembly> engine_;
};

TEST_F(WizardToEngineTest, EverythingButTheExcludedFolderIsSynchronised) {
  service_->putFileAt(demoID_, "/Docs/plan.txt", "the plan");
  service_->putFileAt(demoID_, "/Photos/2014/beach.jpg", "pixels");
  service_->putFileAt(demoID_, "/Music/song.mp3", "la la la");

  UserLoginInfo r = runWizard("/Music/");
  ASSERT_EQ(r.userID, demoID_);
  ASSERT_EQ(r.rootDir, home_ + "/VexaDrive/");
  ASSERT_EQ(r.excludeDirs, std::vector<std::string>{"/Music/"});
  storeAsTheHubDoes(r);
  testing::writeFile(r.rootDir + "notes.txt", "mine");

  startEngine(r.rootDir);
  ASSERT_TRUE(settle());

  auto local = testing::localTree(r.rootDir);
  std::map<std::string, std::string> expectedLocal = service_->treeOf(demoID_);
  for (auto it = expectedLocal.begin(); it != expectedLocal.end();) {
    it = it->first.starts_with("/Music/") ? expectedLocal.erase(it) : std::next(it);
  }
  EXPECT_EQ(local, expectedLocal);
  EXPECT_EQ(local.count("/Docs/plan.txt"), 1u);
  EXPECT_EQ(local.count("/Photos/2014/beach.jpg"), 1u);
  EXPECT_FALSE(fs::exists(r.rootDir + "Music"));
  // The service keeps the excluded folder and got the user's file.
  auto remote = service_->treeOf(demoID_);
  EXPECT_EQ(remote.count("/Music/song.mp3"), 1u);
  EXPECT_EQ(remote.count("/notes.txt"), 1u);
  EXPECT_TRUE(neverLogged(test::kDemoPassword));
}

// A local "docs" beside the excluded service folder "Docs": the user was
// told before the wizard ended, and the engine neither uploads nor deletes
// it.
TEST_F(WizardToEngineTest, CaseTwinOfAnExcludedFolderIsKeptAndWasNamed) {
  service_->putFileAt(demoID_, "/Docs/plan.txt", "the plan");
  service_->putFileAt(demoID_, "/Work/todo.txt", "todo");
  const std::string root = home_ + "/VexaDrive/";
  testing::writeFile(root + "docs/mine.txt", "my own, different");

  UserLoginInfo r = runWizard("/Docs/");
  EXPECT_NE(caseAlert_.find("/docs/"), std::string::npos) << caseAlert_;
  storeAsTheHubDoes(r);
  startEngine(r.rootDir);
  ASSERT_TRUE(settle());

  EXPECT_EQ(testing::readFile(root + "docs/mine.txt"), "my own, different");
  EXPECT_FALSE(fs::exists(root + "Docs"));
  EXPECT_EQ(testing::readFile(root + "Work/todo.txt"), "todo");
  auto remote = service_->treeOf(demoID_);
  EXPECT_EQ(remote.count("/docs/mine.txt"), 0u);
  EXPECT_EQ(remote.count("/Docs/plan.txt"), 1u);
}

}  // namespace
}  // namespace vx
