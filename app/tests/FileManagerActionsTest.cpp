// The installed file-manager actions: every command line that `cmake
// --install` puts in place (Nemo actions, the Dolphin service menu, the
// Thunar custom actions, the Nautilus extension, the desktop entry's
// action) is run as its file manager would run it, against the installed
// program, and must reach the running instance's file-manager object with
// the right arguments for an item inside the VexaDrive folder, and be
// refused for one outside.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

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
#include "app/StatusItem/StatusTexts.h"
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

const std::string kSite = "https://web.movari.example";

// The running instance's file-manager object, under the application's bus
// name, with a copier into `root`; what it opens and every outcome it shows
// the user ("title|text") are recorded.
struct RunningInstance {
  RunningInstance(const std::string& rootFolder, const char* connectionName)
      : name(connectionName),
        conn(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)),
        bus(conn),
        root(rootFolder),
        copier([this] { return root; }, record(), background),
        plugin(FinderPlugin::Deps{WebLinks(kSite),
                                  [](std::string& code) {
                                    code = "c0de";
                                    return kQVSuccess;
                                  },
                                  opener, background, [this] { return root; }, nullptr, &copier,
                                  record()}) {
    claimed = waitFor(
        [&] { return bus.claimName(platform::kAppBusName) == platform::SessionBus::Claim::Owned; },
        30000);
    exported = plugin.exportOn(conn);
  }
  ~RunningInstance() {
    background.shutdown();
    bus.releaseName(platform::kAppBusName);
    conn.unregisterObject(FinderPlugin::kObjectPath);
    QDBusConnection::disconnectFromBus(name);
  }
  std::function<void(const std::string&, const std::string&)> record() {
    return [this](const std::string& title, const std::string& text) {
      outcomes.add(title + "|" + text);
    };
  }

  QString name;
  QDBusConnection conn;
  platform::SessionBus bus;
  std::string root;
  RecordingDesktopOpener opener;
  SerialQueue background{"test.fm"};
  Lines outcomes;
  RootCopier copier;
  FinderPlugin plugin;
  bool claimed = false;
  bool exported = false;
};

// The environment a file manager starts the command in: no display.
QProcessEnvironment commandEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  env.remove("DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  return env;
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

  RunningInstance instance(root, "vx-fm");
  ASSERT_TRUE(instance.claimed);
  ASSERT_TRUE(instance.exported);
  const std::string& site = kSite;

  QProcessEnvironment env = commandEnvironment();
  env.insert("PATH", QString::fromStdString(prefix + "/bin:") + env.value("PATH"));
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
  ASSERT_TRUE(instance.background.sync([] {}));
  const auto calls = instance.opener.calls();
  EXPECT_EQ(std::multiset<std::string>(calls.begin(), calls.end()), expectedCalls);
  for (const auto& item : copied) {
    const std::string name = fs::path(item).filename().string();
    EXPECT_EQ(readFile(root + name), readFile(item)) << name;
  }
  const std::set<std::string> all{"share", "showHistory", "deliver", "lookOnWeb", "copyToRootDir"};
  for (const char* fm : {"nemo", "dolphin", "thunar", "nautilus"})
    EXPECT_EQ(covered[fm], all) << fm;
  EXPECT_EQ(covered["desktop entry"], std::set<std::string>{"openFolder"});
}

// Runs `VexaDrive --command ARGUMENTS...` as a file manager would (see
// commandEnvironment), each argument the bytes it is, while this thread
// serves the bus; its exit status (-1 when it did not end) and its
// standard error. A shell in between writes both to files next to
// `outFile`, so the result does not depend on who reaps the child.
std::pair<int, std::string> runCommand(const std::vector<std::string>& arguments,
                                       const std::string& outFile) {
  const std::string statusFile = outFile + ".status";
  std::error_code ec;
  fs::remove(statusFile, ec);
  std::vector<std::string> argv{"/bin/sh",
                                "-c",
                                "\"$@\" 2>\"$VX_ERR\"; echo $? >\"$VX_ERR.tmp\"; "
                                "mv \"$VX_ERR.tmp\" \"$VX_ERR.status\"",
                                "sh",
                                VX_APP_PROGRAM,
                                "--command"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  QProcessEnvironment env = commandEnvironment();
  env.insert("VX_ERR", QString::fromStdString(outFile));
  std::vector<std::string> envp;
  for (const auto& line : env.toStringList()) envp.push_back(line.toStdString());
  const auto pointers = [](std::vector<std::string>& list) {
    std::vector<char*> out;
    for (auto& item : list) out.push_back(item.data());
    out.push_back(nullptr);
    return out;
  };
  auto argvPointers = pointers(argv);
  auto envPointers = pointers(envp);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, argvPointers.data(),
                  envPointers.data()) != 0) {
    return {-1, "not started"};
  }
  const bool ended = waitFor([&] { return fs::exists(statusFile); }, 60000);
  int status = 0;
  if (!ended) ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return {ended ? std::stoi(readFile(statusFile)) : -1, readFile(outFile)};
}

// What `VexaDrive --command` did reaches the user of a file manager (one
// outcome per command, in Chinese) and its exit status; names are bytes
// from the command line to the file; links are not copied; a path that
// reaches the VexaDrive folder, or a folder holding it, through a link is
// refused with nothing copied; a command opens a handful of pages at most.
TEST(FileManagerActions, EachCommandGivesOneOutcomeAndAnExitStatusThatSayWhatHappened) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  guiApp();
  TempDir dir;
  const std::string root = dir.path() + "/VexaDrive/";
  const std::string src = dir.path() + "/src/";
  fs::create_directories(root);
  fs::create_directories(src + "prepared/inner");
  fs::create_directories(dir.path() + "/private");
  std::ofstream(dir.path() + "/private/secret.txt") << "secret";
  std::ofstream(root + "taken.txt") << "mine";
  std::ofstream(src + "taken.txt") << "theirs";
  // Two names that differ only in a byte that is not UTF-8.
  const std::string raw = "a\xff";
  const std::string replaced = "a\xef\xbf\xbd";
  std::ofstream(src + raw) << "raw";
  std::ofstream(src + replaced) << "replaced";
  std::ofstream(root + "b\xff") << "inside";
  // A folder another user prepared: links to someone's private folder.
  std::ofstream(src + "prepared/inner/plain.txt") << "plain";
  fs::create_directory_symlink(dir.path() + "/private", src + "prepared/inner/door");
  fs::create_symlink(dir.path() + "/private/secret.txt", src + "prepared/key");
  std::vector<std::string> pages, many;
  for (int i = 0; i < 8; ++i) {
    pages.push_back(root + "p" + std::to_string(i) + ".txt");
    std::ofstream(pages.back()) << i;
  }
  for (int i = 10; i < 40; ++i) {
    many.push_back(src + "m" + std::to_string(i));
    std::ofstream(many.back()) << i;
  }
  // Links up to the folder that holds VexaDrive, and to the one above it.
  const std::string dirName = fs::path(dir.path()).filename().string();
  fs::create_directory_symlink(dir.path(), src + "alias");
  fs::create_directories(src + "holder");
  fs::create_directory_symlink(fs::path(dir.path()).parent_path(), src + "holder/top");

  RunningInstance instance(root, "vx-fm-outcomes");
  ASSERT_TRUE(instance.claimed);
  ASSERT_TRUE(instance.exported);
  struct Case {
    std::string what;
    std::vector<std::string> arguments;
    int exitCode;
    std::string outcome;  // the one outcome shown ("" none)
    size_t pages;         // pages opened
  };
  const std::string refused = std::string(kCommandRefusedTitle) + "|";
  std::vector<std::string> shareMany{"share"};
  shareMany.insert(shareMany.end(), pages.begin(), pages.end());
  std::vector<std::string> copyMany{"copyToRootDir"};
  copyMany.insert(copyMany.end(), many.begin(), many.end());
  const Case cases[] = {
      {"a copy onto a name that exists",
       {"copyToRootDir", src + "taken.txt"},
       1,
       std::string(kQVCopyFileFailedTitle) + "|taken.txt：" + kCopyErrorExists,
       0},
      {"a page for an item outside the folder",
       {"share", src + "taken.txt"},
       1,
       refused + src + "taken.txt" + kCommandOutsideRoot,
       0},
      {"a copy of a name that is not UTF-8",
       {"copyToRootDir", src + raw},
       0,
       std::string(kQVCopyFileSuccessfullyTitle) + "|" + raw + kQVCopyFileSuccessfullyContent,
       0},
      {"a page for a name that is not UTF-8",
       {"lookOnWeb", root + "b\xff"},
       1,
       refused + root + "b\xff" + kCommandNameNotUtf8,
       0},
      {"a copy of a folder holding links",
       {"copyToRootDir", src + "prepared"},
       0,
       std::string(kQVCopyFileSuccessfullyTitle) + "|prepared" + kQVCopyFileSuccessfullyContent +
           "\n有2个链接或特殊文件没有拷贝（链接不会被拷贝进Brisova目录）",
       0},
      {"pages for more items than a command opens", shareMany, 1,
       refused + "一次最多打开5个网页，其余3个项目没有打开", FinderPlugin::kMaxPagesPerCommand},
      {"a copy of many items", copyMany, 0,
       std::string(kQVCopyFileSuccessfullyTitle) + "|m10等30个项目已经成功拷贝到Brisova目录", 0},
      {"a copy of the folder itself through a link above it",
       {"copyToRootDir", src + "alias/VexaDrive"},
       1,
       std::string(kQVCopyFileFailedTitle) + "|VexaDrive：" + kCopyErrorIsRoot,
       0},
      {"a copy of the folder holding it through a link in a source folder",
       {"copyToRootDir", src + "holder/top/" + dirName},
       1,
       std::string(kQVCopyFileFailedTitle) + "|" + dirName + "：" + kCopyErrorHoldsRoot,
       0},
  };
  for (const auto& c : cases) {
    instance.opener.clear();
    const size_t before = instance.outcomes.all().size();
    const auto [exitCode, err] = runCommand(c.arguments, dir.path() + "/stderr");
    EXPECT_EQ(exitCode, c.exitCode) << c.what << ": " << err;
    ASSERT_TRUE(instance.background.sync([] {}));
    const auto outcomes = instance.outcomes.all();
    const std::vector<std::string> shown(outcomes.begin() + before, outcomes.end());
    EXPECT_EQ(shown, std::vector<std::string>{c.outcome}) << c.what;
    if (c.exitCode != 0) {
      // The same text for a terminal.
      const auto bar = c.outcome.find('|');
      const std::string told =
          QString::fromStdString(c.outcome.substr(bar + 1)).toUtf8().toStdString();
      EXPECT_NE(err.find(told), std::string::npos) << c.what << ": " << err;
    }
    EXPECT_EQ(instance.opener.calls().size(), c.pages) << c.what;
  }
  EXPECT_EQ(readFile(root + "taken.txt"), "mine");
  EXPECT_EQ(readFile(root + raw), "raw");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + replaced)));
  EXPECT_EQ(readFile(root + "prepared/inner/plain.txt"), "plain");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "prepared/inner/door")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "prepared/key")));
  EXPECT_EQ(readFile(root + "m39"), "39");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "VexaDrive")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + dirName)));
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
