// The installed file-manager actions: every command line that `cmake
// --install` puts in place (Nemo actions, the Dolphin service menu, the
// Thunar custom actions, the Nautilus extension, the desktop entry's
// action) is run as its file manager would run it, against the installed
// program, and must reach the running instance's file-manager object with
// the right arguments for an item inside the VexaDrive folder, and be
// refused for one outside.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/StatusItem/DesktopOpener.h"
#include "app/StatusItem/FinderPlugin.h"
#include "app/StatusItem/RootCopier.h"
#include "app/tests/HubWorld.h"
#include "app/tests/InstalledTree.h"
#include "foundation/dispatch/SerialQueue.h"
#include "platform/qt/SessionBus.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

bool waitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct Action {
  std::string where;                 // which file manager's file
  std::string name;                  // the command it runs
  std::vector<std::string> command;  // with "%F" where the items go
};

// Every action of the installed files under `prefix`.
std::vector<Action> installedActions(const std::string& prefix) {
  std::vector<Action> actions;
  const std::regex exec("^Exec=(.*)$");
  const auto fromExecLines = [&](const std::string& where, const std::string& file) {
    std::istringstream in(readFile(file));
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, exec)) continue;
      auto cmd = words(m[1]);
      if (cmd.size() >= 3 && cmd[1] == "--command") actions.push_back({where, cmd[2], cmd});
    }
  };
  for (const auto& entry : fs::directory_iterator(prefix + "/share/nemo/actions")) {
    fromExecLines("nemo", entry.path().string());
  }
  fromExecLines("dolphin", prefix + "/share/kio/servicemenus/vexadrive-actions.desktop");
  fromExecLines("desktop entry", prefix + "/share/applications/vexadrive.desktop");
  const std::string uca = readFile(prefix + "/share/vexadrive/thunar/uca.xml");
  const std::regex command("<command>([^<]*)</command>");
  for (std::sregex_iterator it(uca.begin(), uca.end(), command), end; it != end; ++it) {
    auto cmd = words((*it)[1]);
    if (cmd.size() >= 3) actions.push_back({"thunar", cmd[2], cmd});
  }
  const std::string script = prefix + "/share/nautilus-python/extensions/vexadrive_actions.py";
  const std::string py = readFile(script);
  const std::regex item("\\n\\s+\\(\"(\\w+)\", \"");
  for (std::sregex_iterator it(py.begin(), py.end(), item), end; it != end; ++it) {
    actions.push_back({"nautilus", (*it)[1], {"python3", script, (*it)[1], "%F"}});
  }
  return actions;
}

TEST(FileManagerActions, EachInstalledActionReachesTheRunningInstanceForItemsOfTheFolderOnly) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  guiApp();
  TempDir dir;
  const std::string prefix = dir.path() + "/prefix";
  ASSERT_EQ(installBuildInto(prefix), "");
  const std::string root = dir.path() + "/VexaDrive/";
  const std::string inside = root + "Docs/a.txt";
  const std::string outside = dir.path() + "/outside.txt";
  fs::create_directories(root + "Docs");
  std::ofstream(inside) << "in";
  std::ofstream(outside) << "out";

  // The running instance's file-manager object, under the application's name.
  QDBusConnection conn = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "vx-fm");
  platform::SessionBus bus(conn);
  ASSERT_TRUE(waitFor(
      [&] { return bus.claimName(platform::kAppBusName) == platform::SessionBus::Claim::Owned; },
      30000));
  RecordingDesktopOpener opener;
  SerialQueue background{"test.fm"};
  RootCopier copier([&] { return root; }, [](const std::string&, const std::string&) {},
                    background);
  const std::string site = "https://web.movari.example";
  FinderPlugin plugin(FinderPlugin::Deps{WebLinks(site),
                                         [](std::string& code) {
                                           code = "c0de";
                                           return kQVSuccess;
                                         },
                                         opener, background, [&] { return root; }, nullptr,
                                         &copier});
  ASSERT_TRUE(plugin.exportOn(conn));

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PATH", QString::fromStdString(prefix + "/bin:") + env.value("PATH"));
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  env.remove("DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  // Runs an action on `items` as its file manager would; the exit status.
  // Starts an action on `items` as its file manager would.
  std::vector<std::unique_ptr<QProcess>> running;
  const auto start = [&](const Action& a, const std::vector<std::string>& items) {
    QStringList args;
    for (size_t i = 1; i < a.command.size(); ++i) {
      if (a.command[i] == "%F" || a.command[i] == "%f") {
        for (const auto& item : items) args << QString::fromStdString(item);
      } else {
        args << QString::fromStdString(a.command[i]);
      }
    }
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    // The program is looked up in the PATH the file manager would use.
    const QString program =
        a.command[0] == "VexaDrive"
            ? QString::fromStdString(prefix + "/bin/VexaDrive")
            : QStandardPaths::findExecutable(QString::fromStdString(a.command[0]));
    p->start(program, args);
    running.push_back(std::move(p));
    return running.back().get();
  };

  const std::map<std::string, std::string> pages{{"share", "&share=true"},
                                                 {"showHistory", "&history_version=true"},
                                                 {"deliver", "&deliver=true"},
                                                 {"lookOnWeb", ""}};
  std::map<std::string, std::set<std::string>> covered;
  std::multiset<std::string> expectedCalls;
  struct Run {
    QProcess* process;
    int exitCode;
    std::string what;
  };
  std::vector<Run> runs;
  std::vector<std::string> copied;
  // All actions run at once (each is a whole program start); each run's
  // status is its own, and the object records what reached it.
  for (const auto& a : installedActions(prefix)) {
    const std::string what = a.where + " " + a.name;
    covered[a.where].insert(a.name);
    if (pages.count(a.name)) {
      // One item inside and one outside: the first reaches the page, the
      // second is refused (status 1).
      runs.push_back({start(a, {inside, outside}), 1, what});
      expectedCalls.insert("url " + site + "/user/Docs/a.txt?code=c0de" + pages.at(a.name));
    } else if (a.name == "copyToRootDir") {
      const std::string item = dir.path() + "/from-" + a.where + ".txt";
      std::ofstream(item) << a.where;
      copied.push_back(item);
      runs.push_back({start(a, {item}), 0, what});
      // The folder itself is refused: it cannot be copied into itself.
      runs.push_back({start(a, {root}), 1, what + " (the folder itself)"});
    } else if (a.name == "openFolder") {
      runs.push_back({start(a, {}), 0, what});
      expectedCalls.insert("open " + root);
    } else {
      ADD_FAILURE() << "unknown command " << a.name;
    }
  }
  for (const auto& r : runs) {
    EXPECT_TRUE(waitFor([&] { return r.process->state() == QProcess::NotRunning; }, 120000))
        << r.what;
    EXPECT_EQ(r.process->exitStatus(), QProcess::NormalExit) << r.what;
    EXPECT_EQ(r.process->exitCode(), r.exitCode)
        << r.what << ": " << r.process->readAllStandardError().toStdString();
  }
  ASSERT_TRUE(background.sync([] {}));
  const auto calls = opener.calls();
  EXPECT_EQ(std::multiset<std::string>(calls.begin(), calls.end()), expectedCalls);
  for (const auto& item : copied) {
    const std::string name = fs::path(item).filename().string();
    EXPECT_EQ(readFile(root + name), readFile(item)) << name;
  }
  const std::set<std::string> all{"share", "showHistory", "deliver", "lookOnWeb", "copyToRootDir"};
  for (const char* fm : {"nemo", "dolphin", "thunar", "nautilus"})
    EXPECT_EQ(covered[fm], all) << fm;
  EXPECT_EQ(covered["desktop entry"], std::set<std::string>{"openFolder"});

  background.shutdown();
  bus.releaseName(platform::kAppBusName);
  conn.unregisterObject(FinderPlugin::kObjectPath);
  QDBusConnection::disconnectFromBus("vx-fm");
}

// With nobody running, the command line starts nothing and says so.
TEST(FileManagerActions, WithoutARunningInstanceTheCommandEndsAtOnce) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  guiApp();
  TempDir home;
  QDBusConnection conn = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "vx-fm-none");
  platform::SessionBus bus(conn);
  // Hold the name's absence: wait until no other test owns it, then run.
  ASSERT_TRUE(waitFor([&] { return !bus.hasOwner(platform::kAppBusName); }, 30000));
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", QString::fromStdString(home.path()));
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  p.setProcessEnvironment(env);
  p.start(VX_APP_PROGRAM, {"--command", "share", "/tmp/x"});
  ASSERT_TRUE(waitFor([&] { return p.state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(p.exitCode(), 3);
  EXPECT_NE(p.readAllStandardError().indexOf("not running"), -1);
  EXPECT_FALSE(fs::exists(home.path() + "/.movari"));
  // A usage error is told apart.
  p.start(VX_APP_PROGRAM, {"--command", "rm"});
  ASSERT_TRUE(waitFor([&] { return p.state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(p.exitCode(), 2);
  QDBusConnection::disconnectFromBus("vx-fm-none");
}

}  // namespace
}  // namespace vx::test
