// The selective-sync change through the real selective-sync sheet, listing
// the local Movari service: the stored exclusions open ticked off, an edit
// confirmed in the sheet and the alert reaches the hub as absolute paths.
#include <QPushButton>
#include <QTest>

#include "app/ViewControllers/SelectSync/SelectSyncWindowController.h"
#include "app/ViewControllers/Settings/tests/SettingsFixture.h"
#include "foundation/dispatch/MainQueue.h"
#include "localservice/LocalService.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/ServiceConfig.h"

namespace vx::testing {
namespace {

// Runs the selective-sync sheet inside the preferences window against a live local service, so the
// folder tree comes from real listings and only the hub is recorded. A signed-in client lists the
// account's folders, the store supplies the exclusions, and a confirmed edit ends up in the
// fixture's action log. Listing results arrive through the main queue, so each test pumps that
// queue until the sheet stops listing before it looks at the tree.
class SelectSyncSheetTest : public SettingsFixture {
 protected:
  void SetUp() override {
    movari::local::ServiceOptions options;
    options.clientID = "client";
    options.clientSecret = "secret";
    service_ = std::make_unique<movari::local::LocalService>(options);
    ASSERT_TRUE(service_->start()) << service_->lastError();
    mainQueue_.bindToCurrentThread();
    ServiceConfig config = ServiceConfig::forService(service_->baseURL(), service_->httpsBaseURL());
    config.caFile = service_->caCertPath();
    client_ = std::make_unique<MovariAPIClient>(config, &mainQueue_);
    client_->setClientType(4);
    client_->setClientID("client");
    client_->setClientSecret("secret");
    // The store's user is the service's account.
    userID_ = service_->addAccount("alice", "pw-alice");
    ASSERT_EQ(client_->loginWithName("alice", "pw-alice", "ALL", std::nullopt), kQVSuccess);
    client_->setUserID(userID_);
    // The first two match the exclusions the base fixture stores (docs/ and Photos/2013/); Work is
    // left syncing, so a test has something to untick.
    service_->createFolderAt(userID_, "/docs");
    service_->createFolderAt(userID_, "/Photos/2013");
    service_->createFolderAt(userID_, "/Work");
    SettingsFixture::SetUp();
  }
  void TearDown() override {
    // The window goes first because its sheet services hold raw pointers to the client and the
    // store; the client then goes before the service it talks to.
    SettingsFixture::TearDown();
    client_.reset();
    if (service_) service_->stop();
  }

  std::unique_ptr<movari::local::LocalService> service_;
  MainQueue mainQueue_;
  std::unique_ptr<MovariAPIClient> client_;
};

TEST_F(SelectSyncSheetTest, EditInTheSheetReachesTheHub) {
  MainSettingDependencies deps = dependencies();
  // The fixture's dependencies() leaves these services unset, so they are added before the window
  // is built.
  deps.selectSyncServices = SelectSyncServices{client_.get(), store_.get()};
  auto& w = openWindow(recordingActions(), std::move(deps));
  w.selectSyncButton->click();
  SelectSyncWindowController* sheet = w.selectSyncWC();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(mainQueue_.pumpUntil([&] { return !sheet->isListing(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(sheet->isVisible());
  // Exclusions are held relative to the root and lower-cased: root_ + "Photos/2013/" becomes
  // "/photos/2013/". Tree lookups below use the listed spelling, as in "/Work/".
  EXPECT_EQ(sheet->excludeDirs(), (std::vector<std::string>{"/photos/2013/", "/docs/"}));
  DirNode* work = sheet->tree().findNode("/Work/");
  ASSERT_NE(work, nullptr);
  ASSERT_NE(sheet->tree().findNode("/docs/"), nullptr);
  EXPECT_EQ(sheet->tree().findNode("/docs/")->syncState, NoSync);

  // Leave "Work" out as well, then Update and confirm.
  sheet->checkBoxClicked(*work);
  sheet->updateClicked();
  QApplication::processEvents();
  // Update alone sends nothing: the list goes out once the alert's default button is pressed.
  ASSERT_NE(w.currentAlert(), nullptr);
  pressAlert(true);
  ASSERT_EQ(log_.selectSyncLists.size(), 1u);
  std::vector<std::string> sent = log_.selectSyncLists[0];
  // Sorted so the check doesn't depend on sending order; in byte order the capital W comes before
  // d and p.
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent,
            (std::vector<std::string>{root_ + "Work/", root_ + "docs/", root_ + "photos/2013/"}));

  // A second opening replaces the sheet; Cancel there sends nothing.
  w.selectSync();
  ASSERT_NE(w.selectSyncWC(), nullptr);
  ASSERT_TRUE(mainQueue_.pumpUntil([&] { return !w.selectSyncWC()->isListing(); },
                                   std::chrono::seconds(20)));
  w.selectSyncWC()->cancelClicked();
  QApplication::processEvents();
  EXPECT_EQ(w.currentAlert(), nullptr);
  // Still the one list from the first edit.
  EXPECT_EQ(log_.selectSyncLists.size(), 1u);
}

// Escape ends the sheet and gives the keyboard back to the preferences,
// where a second Escape closes them.
TEST_F(SelectSyncSheetTest, AfterEscapeEndsTheSheetTheNextEscapeClosesThePreferences) {
  MainSettingDependencies deps = dependencies();
  deps.selectSyncServices = SelectSyncServices{client_.get(), store_.get()};
  auto& w = openWindow(recordingActions(), std::move(deps));
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.selectSyncButton->click();
  SelectSyncWindowController* sheet = w.selectSyncWC();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(mainQueue_.pumpUntil([&] { return !sheet->isListing(); }, std::chrono::seconds(20)));
  // Activation comes through the event loop; without this wait the Escape could go to the
  // preferences instead of the sheet.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == sheet; }));

  ASSERT_TRUE(pressEscapeAsTheUser());
  EXPECT_FALSE(sheet->isVisible()) << "the sheet ends";
  // Escape discards like Cancel, with no list sent.
  EXPECT_TRUE(log_.selectSyncLists.empty());
  ASSERT_TRUE(w.isVisible());
  EXPECT_TRUE(keyboardBackOn(&w)) << "the preferences take the keyboard again";
  ASSERT_TRUE(pressEscapeAsTheUser()) << "no window takes the key";
  EXPECT_FALSE(w.isVisible()) << "the second Escape closes the preferences";
}

}  // namespace
}  // namespace vx::testing
