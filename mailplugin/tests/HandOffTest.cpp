// The plug-in's hand-off with VexaDrive over the private session bus, with
// a stand-in answering VexaDrive's method: -33 while nobody owns the name,
// answers only from the name's owner, the start-up announcement asking
// again, a refused listing asking again, and no token in any log line.
#include <gtest/gtest.h>

#include <QDBusConnection>

#include "mailplugin/MailAddons/PluginController.h"
#include "mailplugin/VXChooser.h"
#include "mailplugin/host/ClassRegistry.h"
#include "mailplugin/tests/ServiceFixture.h"
#include "mailplugin/tests/VexaDriveStandIn.h"

namespace vx::mail {
namespace {

constexpr const char* kAccess = "access-SECRET-4711";
constexpr const char* kRefresh = "refresh-SECRET-0815";

void expectNoToken(const test::CapturingSink& sink) {
  const std::string all = sink.all();
  EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
}

TEST(HandOff, NotRunningGivesMinus33AndALaterStartSignsThePluginIn) {
  test::guiApp();
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  test::ScopedLogCapture log;
  mailhost::ClassRegistry registry;
  // The start-up as the principal class runs it, with its logging block.
  PluginController::installPlugins(registry);
  EXPECT_TRUE(log.sink().contains("return code is -33"));
  EXPECT_EQ(VXChooser::checkValid(), kVXAppNotRunning);
  EXPECT_EQ(VXChooser::questionsAsked(), 0);

  test::VexaDriveStandIn app("vexadrive-a");
  app.setUser(42, kAccess, kRefresh);
  ASSERT_TRUE(app.start());
  EXPECT_EQ(VXChooser::checkValid(), kQVSuccess);
  app.announce();
  ASSERT_TRUE(test::waitFor([] { return VXChooser::getUserID() == 42; }));
  // Asked once for the name's new owner, and maybe again for the
  // announcement when that was not lost in the race with the owner's news.
  EXPECT_GE(app.asked(), 1);
  EXPECT_LE(app.asked(), 2);
  EXPECT_EQ(VXChooser::getAccessToken(), std::optional<std::string>(kAccess));
  EXPECT_EQ(VXChooser::getRefreshToken(), std::optional<std::string>(kRefresh));
  EXPECT_EQ(PluginClient::sharedClient().userID(), 42);
  EXPECT_TRUE(log.sink().contains("userID = 42, accessToken: present, refreshToken: present"));
  expectNoToken(log.sink());
}

TEST(HandOff, OnlyTheOwnersReplyCountsAndItsAnnouncementAsksAgain) {
  test::guiApp();
  test::ScopedLogCapture log;
  test::VexaDriveStandIn app("vexadrive-b");
  app.setUser(7, kAccess, kRefresh);
  ASSERT_TRUE(app.start());
  int blocks = 0;
  EXPECT_EQ(VXChooser::initChooser([&blocks] { ++blocks; }), kQVSuccess);
  ASSERT_TRUE(test::waitFor([] { return VXChooser::getUserID() == 7; }));
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(app.asked(), 1);

  // Another peer on the bus sends an answer-shaped signal naming a user,
  // and a fake start-up announcement: neither is taken.
  QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "impostor");
  ASSERT_TRUE(impostor.isConnected());
  test::VexaDriveStandIn::sendSignal(impostor,
                                     QVariantMap{{"curUserID", QVariant::fromValue<qlonglong>(666)},
                                                 {"accessToken", "evil"},
                                                 {"refreshToken", "evil"}});
  test::VexaDriveStandIn::sendSignal(impostor, QVariantMap{{"userInfo", "test"}});
  QTest::qWait(400);
  EXPECT_EQ(VXChooser::getUserID(), 7);
  EXPECT_EQ(VXChooser::getAccessToken(), std::optional<std::string>(kAccess));
  EXPECT_EQ(app.asked(), 1);
  EXPECT_EQ(blocks, 1);

  // VexaDrive restarts, now with nobody signed in: the plug-in drops the
  // user at the announcement and asks the new process.
  app.signOut();
  app.announce();
  ASSERT_TRUE(test::waitFor([&] { return app.asked() == 2 && blocks == 3; }));
  EXPECT_EQ(VXChooser::getUserID(), 0);
  EXPECT_EQ(VXChooser::getAccessToken(), std::nullopt);
  EXPECT_EQ(PluginClient::sharedClient().userID(), 0);
  EXPECT_FALSE(PluginClient::sharedClient().hasAccessToken());
  QDBusConnection::disconnectFromBus("impostor");
  expectNoToken(log.sink());
}

class HandOffListing : public test::MailServiceFixture {};

TEST_F(HandOffListing, AListingRefusedForItsTokenAsksVexaDriveAgain) {
  test::VexaDriveStandIn app("vexadrive-c");
  app.setUser(userID_, QString::fromStdString(accessToken_), QString::fromStdString(refreshToken_));
  ASSERT_TRUE(app.start());
  EXPECT_EQ(VXChooser::initChooser([] {}), kQVSuccess);
  ASSERT_TRUE(test::waitFor([&] { return app.asked() == 1; }));

  client_->loginWithUserID(userID_, std::string("expired"), std::nullopt);
  QWidget anchor;
  VXChooser chooser(*client_);
  chooser.startChoosingWith(kDisplayAllMode, 2, 1, &anchor, nullptr, nullptr, nullptr);
  ASSERT_TRUE(test::waitFor([&] { return app.asked() == 2; }));
  EXPECT_EQ(VXChooser::getUserID(), userID_);
  chooser.chooserWindowController()->window()->done(0);
}

}  // namespace
}  // namespace vx::mail
