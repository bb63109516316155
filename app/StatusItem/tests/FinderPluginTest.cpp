// File-manager commands: the web page each command opens, the refusals of
// paths outside the root, and the protocol on the session bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "app/StatusItem/FinderPlugin.h"
#include "app/StatusItem/tests/StatusTestSupport.h"
#include "foundation/dispatch/SerialQueue.h"
#include "sdk/tests/ServiceFixture.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {
namespace {

class FinderPluginTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    statusApp();
    signIn();
    root_ = tmp_.path() + "/root/";
    std::filesystem::create_directories(root_);
    db_ = makeSignedInStore(tmp_.path(), root_);
    SyncSource team;
    team.userID = 42;
    team.userType = 2;
    team.groupName = "Team1";
    db_->addGroup(team, false);
    plugin_ = std::make_unique<FinderPlugin>(
        FinderPlugin::Deps{WebLinks(service_->baseURL()),
                           [this](std::string& code) {
                             const QVResult r = client_->getAuthCode(code);
                             lastCode_ = code;
                             return r;
                           },
                           opener_, background_, [this] { return root_; },
                           FinderPlugin::groupLookupFrom(*db_), nullptr});
    plugin_->setRootPath(root_);
  }
  void TearDown() override {
    background_.shutdown();
    plugin_.reset();
    db_.reset();
    ServiceFixture::TearDown();
  }
  std::string site() const { return service_->baseURL(); }

  TempFolder tmp_;
  std::string root_;
  std::unique_ptr<DBAccessor> db_;
  RecordingDesktopOpener opener_;
  SerialQueue background_{"test.background"};
  std::unique_ptr<FinderPlugin> plugin_;
  std::string lastCode_;
};

TEST_F(FinderPluginTest, EachCommandOpensItsPageWithEncodedSegments) {
  struct Case {
    const char* type;
    std::string relative;
    std::string page;  // before "?code="
    std::string tail;  // after the code
  };
  const std::string g = "我的团队协作区";
  const std::string gEnc = "%E6%88%91%E7%9A%84%E5%9B%A2%E9%98%9F%E5%8D%8F%E4%BD%9C%E5%8C%BA";
  (void)gEnc;
  const Case cases[] = {
      {"share", "Docs/a b.txt", "/user/Docs/a%20b.txt", "&share=true"},
      {"showHistory", "Docs/r.txt", "/user/Docs/r.txt", "&history_version=true"},
      {"deliver", "Docs/", "/user/Docs", "&deliver=true"},
      {"lookOnWeb", g + "/Team1/x/y.doc", "/group/42/x/y.doc", ""},
      {"lookOnWeb", g, "/group", ""},
      {"share", g + "/Unknown/z.txt", "/group", "&share=true"},
      {"share", g + "/Team1", "/group/42", "&share=true"},
      // Query characters in names stay inside their segment.
      {"share", "q?a=1#b&c=d%20.txt", "/user/q%3Fa%3D1%23b%26c%3Dd%2520.txt", "&share=true"},
      {"deliver", "dir/../Docs/n.txt", "/user/Docs/n.txt", "&deliver=true"},
  };
  for (const auto& c : cases) {
    opener_.clear();
    ASSERT_EQ(plugin_->responsePluginCommand(c.type, root_ + c.relative), kQVSuccess) << c.relative;
    ASSERT_TRUE(background_.sync([] {}));
    const auto calls = opener_.calls();
    ASSERT_EQ(calls.size(), 1u) << c.relative;
    ASSERT_FALSE(lastCode_.empty());
    EXPECT_EQ(calls[0], "url " + site() + c.page + "?code=" + lastCode_ + c.tail) << c.relative;
  }
}

TEST_F(FinderPluginTest, PathsOutsideTheRootAndUnknownCommandsAreRefused) {
  const std::string outside[] = {"/etc/passwd", root_ + "../secret.txt",
                                 tmp_.path() + "/root-other/x", "relative/x", ""};
  for (const auto& p : outside) {
    EXPECT_EQ(plugin_->responsePluginCommand("share", p), kQVInvalidArgument) << p;
    EXPECT_FALSE(plugin_->pageAddress("share", p).has_value()) << p;
  }
  EXPECT_EQ(plugin_->responsePluginCommand("rm -rf", root_ + "a"), kQVInvalidArgument);
  EXPECT_TRUE(sink_->contains("Finder Helper:未知命令"));
  // openFolder opens the root whatever the path says.
  EXPECT_EQ(plugin_->responsePluginCommand("openFolder", "/etc"), kQVSuccess);
  ASSERT_TRUE(background_.sync([] {}));
  EXPECT_EQ(opener_.calls(), std::vector<std::string>{"open " + root_});
}

TEST_F(FinderPluginTest, WithoutACodeEveryCommandOpensTheUserPage) {
  client_->clean();
  EXPECT_EQ(plugin_->pageAddress("share", root_ + "Docs/a.txt"), site() + "/user");
  EXPECT_EQ(plugin_->pageAddress("lookOnWeb", root_ + "我的团队协作区/Team1/y"), site() + "/user");
}

TEST_F(FinderPluginTest, InjectionIsReportedUnsupported) {
  QSignalSpy started(plugin_.get(), &FinderPlugin::broadcastAppStarted);
  plugin_->start();
  EXPECT_EQ(started.count(), 1);
  EXPECT_TRUE(sink_->contains("Finder注入失败：错误码:-105"));
}

TEST_F(FinderPluginTest, SessionBusCallsReachTheRunningApplication) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
  ASSERT_TRUE(plugin_->exportOn(bus));
  const QString service = bus.baseService();
  // The caller is another connection, as a file-manager action would be.
  QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "caller");
  // Plain asynchronous calls: this thread also serves them.
  auto call = [&](const char* method, const QVariantList& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(service, FinderPlugin::kObjectPath,
                                                    FinderPlugin::kInterface, method);
    m.setArguments(args);
    return caller.asyncCall(m, 5000);
  };
  QDBusPendingReply<QString> root = call("askRootPath", {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return root.isFinished(); }, 5000));
  EXPECT_EQ(root.value().toStdString(), root_);

  QDBusPendingReply<int> share =
      call("finderPlugin", {QString("share"), QString::fromStdString(root_ + "a&b.txt")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return share.isFinished(); }, 5000));
  EXPECT_EQ(share.value(), kQVSuccess);
  QDBusPendingReply<int> refused = call("finderPlugin", {QString("share"), QString("/etc/shadow")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return refused.isFinished(); }, 5000));
  EXPECT_EQ(refused.value(), kQVInvalidArgument);
  // The copy method is there too (this plugin has no copier: nobody to copy for).
  QDBusPendingReply<int> copy =
      call("copyFilesOrFoldersToRootDir", {QStringList{QString::fromStdString(root_ + "x")}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return copy.isFinished(); }, 5000));
  EXPECT_EQ(copy.value(), kQVNoCurrentUser);
  ASSERT_TRUE(background_.sync([] {}));
  const auto calls = opener_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("/user/a%26b.txt?code="), std::string::npos) << calls[0];
  QDBusConnection::disconnectFromBus("caller");
  bus.unregisterObject(FinderPlugin::kObjectPath);
}

}  // namespace
}  // namespace vx::testing
