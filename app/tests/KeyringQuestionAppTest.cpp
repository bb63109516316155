// The program while the keyring asks the user to unlock it at the start:
// its main thread goes on answering, and SIGTERM ends it at once, taking
// the question down. The real program, a stand-in Secret Service whose
// question would stay up for 20 s, on a session bus of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/tests/HubWorld.h"
#include "foundation/store/DBAccessor.h"
#include "platform/SecretStore.h"
#include "platform/tests/SecretServiceStandIn.h"

namespace vx::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int64_t kUserID = 5;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A home whose store holds a signed-in user (its tokens live in the keyring).
void seedSignedInHome(const std::string& home) {
  namespace fs = std::filesystem;
  fs::create_directories(home + "/.movari");
  fs::create_directories(home + "/Movari");
  // The seeding itself reaches no keyring.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string savedBus = bus ? bus : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-bus").c_str(), 1);
  SecretStore offline("com.halvorn.VexaDrive.seed", 1s);
  ASSERT_FALSE(offline.isAvailable());
  if (bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
  DBAccessor db(home + "/.movari/movari.db", offline);
  ASSERT_EQ(db.initDB(nullptr), kQVSuccess);
  UserInfo user;
  user.userID = kUserID;
  user.name = "me";
  UserSettingInfo settings;
  settings.userID = kUserID;
  settings.name = "me";
  settings.rootDir = home + "/Movari/";
  SyncSource self;
  self.userID = kUserID;
  db.initUserInfo(kUserID, "", "", "host", user, self, false, settings, {});
  ASSERT_EQ(db.closeDB(), kQVSuccess);
}

// One call to the program's own bus object, answered (even with an error)
// within 3 s: room for a loaded machine, while five such calls still end
// well inside the 20 s question a held main thread would wait for.
bool answersWithinThreeSeconds(QDBusConnection& bus) {
  QDBusMessage call =
      QDBusMessage::createMethodCall("com.halvorn.VexaDrive", "/com/halvorn/VexaDrive",
                                     "com.halvorn.VexaDrive.Mail", "askTheCurUserInfo");
  const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  const QString error = reply.errorName();
  return error != "org.freedesktop.DBus.Error.NoReply" &&
         error != "org.freedesktop.DBus.Error.Timeout" &&
         error != "org.freedesktop.DBus.Error.ServiceUnknown" &&
         error != "org.freedesktop.DBus.Error.Disconnected";
}

TEST(KeyringQuestionApp, WhileTheKeyringAsksTheProgramAnswersAndEndsAtOnceOnSigterm) {
  char pattern[] = "/tmp/vx-keyring-app.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  const std::string db = home + "/.movari/movari.db";
  const std::string schema = ";xdg:schema=com.halvorn.VexaDrive";
  SecretServiceStandIn keyring({"--keyring", "locked", "--prompt-seconds", "20", "--item",
                                "database=" + db + ";setting=accessToken" + schema, "access",
                                "--item", "database=" + db + ";setting=refreshToken" + schema,
                                "refresh"});
  ASSERT_TRUE(keyring.ready());
  seedSignedInHome(home);

  std::vector<std::string> env{"HOME=" + home,
                               "DBUS_SESSION_BUS_ADDRESS=" + keyring.address(),
                               "XDG_CONFIG_HOME=" + home + "/.config",
                               "XDG_DATA_HOME=" + home + "/.local/share",
                               "QT_QPA_PLATFORM=offscreen",
                               "MOVARI_SERVICE_URL=http://127.0.0.1:9",
                               "MOVARI_SERVICE_HTTPS_URL=https://127.0.0.1:9",
                               "ASAN_OPTIONS=detect_leaks=0",
                               "PATH=/usr/bin:/bin"};
  // No DISPLAY: the program runs offscreen, and on the tests' shared X
  // server its casting hot key would be taken from the hot-key tests.
  const std::string errFile = home + "/stderr";
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", VX_APP_PROGRAM, errFile};
  auto pointers = [](std::vector<std::string>& list) {
    std::vector<char*> out;
    for (auto& item : list) out.push_back(item.data());
    out.push_back(nullptr);
    return out;
  };
  auto argvPointers = pointers(argv);
  auto envPointers = pointers(env);
  pid_t pid = -1;
  ASSERT_EQ(
      posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, argvPointers.data(), envPointers.data()),
      0);
  // A program left running by a failed check is ended with the test.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};

  // The start reads the sign-in: the keyring asks to be unlocked.
  const auto start = Clock::now();
  while (keyring.count("questions") < 1 && Clock::now() - start < 60s)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(keyring.count("questions"), 1);

  // Meanwhile the program's main thread answers its bus object.
  int answered = 0;
  (void)guiApp();
  {
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(keyring.address()), "keyring-test");
    ASSERT_TRUE(bus.isConnected());
    for (int i = 0; i < 5; ++i) {
      if (answersWithinThreeSeconds(bus)) ++answered;
      std::this_thread::sleep_for(200ms);
    }
  }
  QDBusConnection::disconnectFromBus("keyring-test");
  EXPECT_EQ(answered, 5);
  ASSERT_EQ(keyring.count("dismissed-by-client"), 0) << "the question is still up";

  // SIGTERM while the question is up ends the program at once, not when the
  // 20 s question ends (10 s leaves room for a loaded machine).
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const auto term = Clock::now();
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() - term < 60s)
    std::this_thread::sleep_for(20ms);
  const auto took = Clock::now() - term;
  if (ended == pid) reaper.pid = -1;
  EXPECT_EQ(ended, pid);
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by a signal";
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // The keyring took the question down; no GLib complaint on the way.
  EXPECT_EQ(keyring.count("dismissed-by-client"), 1);
  const std::string err = readFile(errFile);
  EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;
  EXPECT_EQ(err.find("g_task_return_error"), std::string::npos) << err;
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace
}  // namespace vx::test
