// File-manager commands: the web page each command opens, the refusals of
// paths outside the root, and the protocol on the session bus.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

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

// Reads every process's command line (one that ends meanwhile reads as
// empty: reading it fails with ESRCH, which TempFolder::read takes as the
// end of the file).
std::vector<std::string> allCommandLines() {
  std::vector<std::string> lines;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    lines.push_back(TempFolder::read((entry.path() / "cmdline").string()));
  }
  return lines;
}

TEST_F(FinderPluginTest, TheSignInCodeReachesTheBrowserThroughAPrivateFileNeverACommandLine) {
  // The desktop's opener: a stand-in xdg-open that records what it was
  // given and stays alive until the test has looked at every process.
  const std::string bin = tmp_.path() + "/bin";
  const std::string seen = tmp_.path() + "/seen";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(seen);
  {
    std::ofstream script(bin + "/xdg-open");
    script << "#!/bin/sh\n"
              "d=\"$VX_SEEN\"\n"
              "printf '%s\\n' \"$@\" > \"$d/args\"\n"
              "f=$(printf '%s' \"$1\" | sed 's|^file://||')\n"
              "cat \"$f\" > \"$d/page\"\n"
              "stat -c %a \"$f\" > \"$d/mode\"\n"
              "stat -c %a \"$(dirname \"$f\")\" > \"$d/folder-mode\"\n"
              "printf '%s' \"$f\" > \"$d/path\"\n"
              "touch \"$d/ready\"\n"
              "i=0; while [ ! -e \"$d/release\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); "
              "done\n";
  }
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  // A default browser that runs outside any sandbox.
  TempFolder::write(bin + "/xdg-mime", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(bin + "/xdg-mime", std::filesystem::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  ::setenv("VX_SEEN", seen.c_str(), 1);

  const std::string handOff = tmp_.path() + "/run/vexadrive";
  // Kept long enough for the stand-in to read it however loaded the machine
  // is; its timed removal is looked at below with an opener of its own.
  auto opener = std::make_unique<QtDesktopOpener>(handOff, std::chrono::minutes(5));
  auto plugin = std::make_unique<FinderPlugin>(
      FinderPlugin::Deps{WebLinks(service_->baseURL()),
                         [this](std::string& code) {
                           const QVResult r = client_->getAuthCode(code);
                           lastCode_ = code;
                           return r;
                         },
                         *opener, background_, [this] { return root_; },
                         FinderPlugin::groupLookupFrom(*db_), nullptr});
  ASSERT_EQ(plugin->responsePluginCommand("share", root_ + "Docs/a b.txt"), kQVSuccess);
  const auto exists = [](const std::string& p) { return std::filesystem::exists(p); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return exists(seen + "/ready"); }, 20000));
  ASSERT_FALSE(lastCode_.empty());
  // While the opener runs, no process of the machine has the code on its
  // command line.
  for (const auto& line : allCommandLines()) {
    EXPECT_EQ(line.find(lastCode_), std::string::npos) << line;
  }
  std::ofstream(seen + "/release").close();

  const auto read = [](const std::string& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string args = read(seen + "/args");
  EXPECT_EQ(args.rfind("file://" + handOff + "/", 0), 0u) << args;
  EXPECT_EQ(args.find(lastCode_), std::string::npos);
  // The file forwards to the signed-in page and only its owner reads it.
  const std::string page = read(seen + "/page");
  EXPECT_NE(
      page.find("url=" + site() + "/user/Docs/a%20b.txt?code=" + lastCode_ + "&amp;share=true\""),
      std::string::npos)
      << page;
  EXPECT_EQ(read(seen + "/mode"), "600\n");
  EXPECT_EQ(read(seen + "/folder-mode"), "700\n");
  // It goes away with the opener at the latest...
  const std::string handed = read(seen + "/path");
  EXPECT_TRUE(exists(handed)) << "removed while the browser may still read it";
  ASSERT_TRUE(background_.sync([] {}));
  plugin.reset();
  opener.reset();
  EXPECT_FALSE(exists(handed));
  // ...and once its time is up while the opener lives on.
  QtDesktopOpener quick(handOff, std::chrono::milliseconds(300));
  std::filesystem::remove(seen + "/ready");
  ASSERT_TRUE(quick.openURL(site() + "/user/x.txt?code=" + lastCode_));
  ASSERT_TRUE(QTest::qWaitFor([&] { return exists(seen + "/ready"); }, 20000));
  const std::string second = read(seen + "/path");
  EXPECT_NE(second, handed);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !exists(second); }, 20000));
  ::setenv("PATH", oldPath.c_str(), 1);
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

  const auto paths = [](const std::string& path) {
    return QVariant::fromValue(QByteArrayList{QByteArray::fromStdString(path)});
  };
  QDBusPendingReply<int, QString> share =
      call("finderPlugin", {QString("share"), paths(root_ + "a&b.txt")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return share.isFinished(); }, 5000));
  EXPECT_EQ(share.argumentAt<0>(), kQVSuccess);
  EXPECT_EQ(share.argumentAt<1>(), QString());
  QDBusPendingReply<int, QString> refused =
      call("finderPlugin", {QString("share"), paths("/etc/shadow")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return refused.isFinished(); }, 5000));
  EXPECT_EQ(refused.argumentAt<0>(), kQVInvalidArgument);
  EXPECT_EQ(refused.argumentAt<1>().toStdString(),
            std::string("/etc/shadow") + kCommandOutsideRoot);
  // The copy method is there too (this plugin has no copier: nobody to copy for).
  QDBusPendingReply<int, QString> copy = call("copyFilesOrFoldersToRootDir", {paths(root_ + "x")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return copy.isFinished(); }, 5000));
  EXPECT_EQ(copy.argumentAt<0>(), kQVNoCurrentUser);
  ASSERT_TRUE(background_.sync([] {}));
  const auto calls = opener_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("/user/a%26b.txt?code="), std::string::npos) << calls[0];
  QDBusConnection::disconnectFromBus("caller");
  bus.unregisterObject(FinderPlugin::kObjectPath);
}

// A file manager may hand over a selection of any size. The command reads
// the store once for the root and once for the team spaces of the pages it
// opens, whatever the number of paths, off the interface thread: while a
// call with 200,000 of them is held in its store read, the interface keeps
// answering.
TEST_F(FinderPluginTest, AHugeSelectionIsReadOnceAndTheInterfaceKeepsAnswering) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
  // Both read the real store, as the application's do, and are counted. The
  // root read waits at a gate the test opens once it has seen the interface
  // answer; were the read on the interface thread, nothing would answer.
  const std::thread::id interfaceThread = std::this_thread::get_id();
  std::atomic<int> rootReads{0};
  std::atomic<int> groupReads{0};
  std::atomic<int> readsOnInterfaceThread{0};
  std::promise<void> gate;
  const std::shared_future<void> opened = gate.get_future().share();
  const auto groups = FinderPlugin::groupLookupFrom(*db_);
  FinderPlugin plugin(FinderPlugin::Deps{WebLinks(service_->baseURL()),
                                         [](std::string& code) {
                                           code = "c0de";
                                           return kQVSuccess;
                                         },
                                         opener_, background_,
                                         [&] {
                                           if (std::this_thread::get_id() == interfaceThread) {
                                             ++readsOnInterfaceThread;
                                           }
                                           ++rootReads;
                                           (void)opened.wait_for(std::chrono::seconds(30));
                                           UserSettingInfo settings;
                                           (void)db_->loadCurUserSettingInfo(settings);
                                           return settings.rootDir;
                                         },
                                         [&] {
                                           if (std::this_thread::get_id() == interfaceThread) {
                                             ++readsOnInterfaceThread;
                                           }
                                           ++groupReads;
                                           return groups();
                                         },
                                         nullptr});
  ASSERT_TRUE(plugin.exportOn(bus));
  const QString service = bus.baseService();

  constexpr int kPaths = 200000;
  QByteArrayList paths;
  paths.reserve(kPaths);
  const std::string team = root_ + "我的团队协作区/Team1/";
  for (int i = 0; i < 2; ++i) paths << QByteArray::fromStdString(team + "t" + std::to_string(i));
  for (int i = 0; i < 3; ++i) paths << QByteArray::fromStdString("/etc/x" + std::to_string(i));
  while (paths.size() < kPaths) {
    paths << QByteArray::fromStdString(root_ + "Docs/f" + std::to_string(paths.size()) + ".txt");
  }

  // The call comes from another thread's connection; this thread serves the
  // bus and counts the ticks of a timer.
  std::atomic<bool> answered{false};
  int status = -1;
  std::string message;
  int ticks = 0;
  QTimer tick;
  tick.setInterval(20);
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start();
  std::thread caller([&] {
    QDBusConnection conn = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "huge");
    QDBusMessage call = QDBusMessage::createMethodCall(service, FinderPlugin::kObjectPath,
                                                       FinderPlugin::kInterface, "finderPlugin");
    call.setArguments({QString("share"), QVariant::fromValue(paths)});
    const QDBusMessage reply = conn.call(call, QDBus::Block, 300000);
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2) {
      status = reply.arguments().at(0).toInt();
      message = reply.arguments().at(1).toString().toStdString();
    }
    answered = true;
  });
  // Held in its store read, the command leaves the interface answering.
  const bool held = QTest::qWaitFor([&] { return rootReads.load() == 1; }, 300000);
  const int ticksWhenHeld = ticks;
  const bool interfaceAnswered = QTest::qWaitFor([&] { return ticks >= ticksWhenHeld + 3; }, 60000);
  gate.set_value();
  const bool inTime = QTest::qWaitFor([&] { return answered.load(); }, 300000);
  caller.join();
  tick.stop();
  EXPECT_TRUE(held);
  EXPECT_TRUE(interfaceAnswered);
  EXPECT_EQ(readsOnInterfaceThread.load(), 0);
  QDBusConnection::disconnectFromBus("huge");
  ASSERT_TRUE(inTime);
  ASSERT_TRUE(background_.sync([] {}));
  bus.unregisterObject(FinderPlugin::kObjectPath);

  EXPECT_EQ(rootReads.load(), 1);
  EXPECT_EQ(groupReads.load(), 1);
  EXPECT_EQ(status, kQVInvalidArgument);
  EXPECT_EQ(message, std::string("/etc/x0") + kCommandOutsideRoot + "\n/etc/x1" +
                         kCommandOutsideRoot + "\n/etc/x2" + kCommandOutsideRoot +
                         "\n一次最多打开5个网页，其余199992个项目没有打开");
  const auto calls = opener_.calls();
  ASSERT_EQ(calls.size(), FinderPlugin::kMaxPagesPerCommand);
  std::set<std::string> pages(calls.begin(), calls.end());
  const std::string site = service_->baseURL();
  EXPECT_EQ(pages,
            (std::set<std::string>{"url " + site + "/group/42/t0?code=c0de&share=true",
                                   "url " + site + "/group/42/t1?code=c0de&share=true",
                                   "url " + site + "/user/Docs/f5.txt?code=c0de&share=true",
                                   "url " + site + "/user/Docs/f6.txt?code=c0de&share=true",
                                   "url " + site + "/user/Docs/f7.txt?code=c0de&share=true"}));
}

}  // namespace
}  // namespace vx::testing
