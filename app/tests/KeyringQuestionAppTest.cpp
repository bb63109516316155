// The program while its start waits for the keyring (the user's answer to
// its unlock question, or a keyring that is not on the bus yet): its main
// thread goes on answering, and SIGTERM or "退出" ends it at once, taking a
// question down. The real program, a stand-in Secret Service whose question
// would stay up for 20 s or gnome-keyring ended before the start, on a
// session bus of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "app/tests/AppRun.h"
#include "app/tests/HubWorld.h"
#include "foundation/store/DBAccessor.h"
#include "platform/SecretStore.h"
#include "platform/tests/GnomeKeyringSecretService.h"
#include "platform/tests/PrivateSessionBus.h"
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

void seedSignedInHome(const std::string& home, SecretStore& secrets, const std::string& token);

// A home whose store holds a signed-in user (its tokens live in the keyring).
void seedSignedInHome(const std::string& home) {
  // The seeding itself reaches no keyring.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string savedBus = bus ? bus : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-bus").c_str(), 1);
  SecretStore offline("com.halvorn.VexaDrive.seed", 1s);
  ASSERT_FALSE(offline.isAvailable());
  if (bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
  seedSignedInHome(home, offline, "");
}

// The same with `secrets` as the keyring, and tokens of `token` (none when
// empty).
void seedSignedInHome(const std::string& home, SecretStore& secrets, const std::string& token) {
  namespace fs = std::filesystem;
  fs::create_directories(home + "/.movari");
  fs::create_directories(home + "/Movari");
  DBAccessor db(home + "/.movari/movari.db", secrets);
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
  db.initUserInfo(kUserID, token.empty() ? "" : token + "-access",
                  token.empty() ? "" : token + "-refresh", "host", user, self, false, settings, {});
  ASSERT_EQ(db.closeDB(), kQVSuccess);
}

// Ends every process that runs with `home` as its HOME (this test's own
// temp folder): the program and a restart it started.
void endProcessesWithHome(const std::string& home) {
  std::error_code ec;
  const std::string wanted = "HOME=" + home + std::string(1, '\0');
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::atoi(name.c_str());
    if (pid == ::getpid()) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::stringstream environment;
    environment << std::string(1, '\0') << in.rdbuf();
    if (environment.str().find(std::string(1, '\0') + wanted) != std::string::npos)
      ::kill(pid, SIGKILL);
  }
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

// What the start waits for: the user's answer to the keyring's unlock
// question, or a keyring that keeps the sign-in to appear on the bus (a
// password manager starting with the desktop).
enum class StartWait { KeyringAsks, KeyringNotThereYet };

class KeyringQuestionApp : public ::testing::TestWithParam<StartWait> {};

TEST_P(KeyringQuestionApp, WhileTheStartWaitsTheProgramAnswersAndEndsAtOnceOnSigterm) {
  char pattern[] = "/tmp/vx-keyring-app.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  const std::string db = home + "/.movari/movari.db";
  const std::string schema = ";xdg:schema=com.halvorn.VexaDrive";
  const bool asks = GetParam() == StartWait::KeyringAsks;
  std::unique_ptr<SecretServiceStandIn> keyring;
  std::optional<SavedBusAddress> savedAddress;
  std::unique_ptr<PrivateSessionBus> bus;
  std::string address;
  if (asks) {
    keyring = std::make_unique<SecretServiceStandIn>(std::vector<std::string>{
        "--keyring", "locked", "--prompt-seconds", "20", "--item",
        "database=" + db + ";setting=accessToken" + schema, "access", "--item",
        "database=" + db + ";setting=refreshToken" + schema, "refresh"});
    ASSERT_TRUE(keyring->ready());
    address = keyring->address();
    seedSignedInHome(home);
  } else {
    if (!GnomeKeyringSecretService::installed()) GTEST_SKIP() << "gnome-keyring is not installed";
    savedAddress.emplace();
    bus = std::make_unique<PrivateSessionBus>();
    address = bus->address();
    // Signed in with gnome-keyring keeping the tokens; then it is gone.
    GnomeKeyringSecretService gnome(home + "/keyring");
    ASSERT_TRUE(gnome.start());
    {
      SecretStore secrets;
      seedSignedInHome(home, secrets, "kept");
      ASSERT_TRUE(secrets.isAvailable());
    }
    gnome.stop();
  }

  std::vector<std::string> env{"HOME=" + home,
                               "DBUS_SESSION_BUS_ADDRESS=" + address,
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
  // So is a restart it started (a failed check): it runs with the same home.
  struct Reaper {
    pid_t pid;
    std::string home;
    ~Reaper() {
      if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      endProcessesWithHome(home);
    }
  } reaper{pid, home};

  (void)guiApp();
  int answered = 0;
  {
    QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromStdString(address), "keyring-test");
    ASSERT_TRUE(connection.isConnected());
    const auto start = Clock::now();
    if (asks) {
      // The start reads the sign-in: the keyring asks to be unlocked.
      while (keyring->count("questions") < 1 && Clock::now() - start < 30s)
        std::this_thread::sleep_for(50ms);
      ASSERT_EQ(keyring->count("questions"), 1);
    } else {
      // The program is up (its bus object answers) and waits for a keyring
      // that does not come.
      while (!answersWithinThreeSeconds(connection) && Clock::now() - start < 30s)
        std::this_thread::sleep_for(50ms);
    }
    // Meanwhile the program's main thread answers its bus object (and it
    // has not restarted to ask for the password).
    for (int i = 0; i < 5; ++i) {
      if (answersWithinThreeSeconds(connection)) ++answered;
      std::this_thread::sleep_for(200ms);
    }
  }
  QDBusConnection::disconnectFromBus("keyring-test");
  EXPECT_EQ(answered, 5);
  if (asks) {
    ASSERT_EQ(keyring->count("dismissed-by-client"), 0) << "the question is still up";
  }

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
  if (asks) {
    EXPECT_EQ(keyring->count("dismissed-by-client"), 1);
  }
  const std::string err = readFile(errFile);
  EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;
  EXPECT_EQ(err.find("g_task_return_error"), std::string::npos) << err;
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

INSTANTIATE_TEST_SUITE_P(Start, KeyringQuestionApp,
                         ::testing::Values(StartWait::KeyringAsks, StartWait::KeyringNotThereYet),
                         [](const ::testing::TestParamInfo<StartWait>& info) {
                           return std::string(info.param == StartWait::KeyringAsks
                                                  ? "KeyringAsks"
                                                  : "KeyringNotThereYet");
                         });

// "退出" while the start waits for a keyring that keeps the sign-in but is
// not on the bus ends the program at once, without the password window.
TEST(KeyringQuestionApp, QuitWhileTheStartWaitsForTheKeyringEndsTheProgram) {
  SavedBusAddress savedAddress;
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.started());
  if (!GnomeKeyringSecretService::installed()) GTEST_SKIP() << "gnome-keyring is not installed";
  HubWorld w;
  {
    GnomeKeyringSecretService gnome(w.dir.path() + "/keyring");
    ASSERT_TRUE(gnome.start());
    SecretStore seeding;
    w.useSecrets(seeding);
    w.seedSignedIn();
    ASSERT_TRUE(seeding.isAvailable());
    seeding.shutdown();
    w.db.reset();
  }
  pointApplicationAt(w);
  std::optional<Clock::time_point> quitAt;
  SecretStore secrets;
  AppRunOptions options;
  options.secrets = &secrets;
  runApplication(
      [&] {
        if (quitAt || !secrets.isWaitingForService()) return;
        QAction* quit = menuAction("statusMenuForNotLogin", "quit");
        ASSERT_NE(quit, nullptr);
        quitAt = Clock::now();
        quit->trigger();
      },
      options);
  ASSERT_TRUE(quitAt.has_value()) << "the start did not wait for the keyring";
  EXPECT_LT(Clock::now() - *quitAt, 10s);
  EXPECT_TRUE(std::filesystem::exists(w.root)) << "the sign-in is kept for the next start";
}

}  // namespace
}  // namespace vx::test
