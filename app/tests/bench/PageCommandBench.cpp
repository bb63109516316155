// A page command naming 10,000 items, sent over the session bus to the
// running application (page_command_10k_items_ms): the real VexaDrive
// program, offscreen, on a private bus with a Secret Service of its own,
// signed in to the local Movari service through its headless sign-in, is
// asked to share 10,000 items of its folder, the way a file manager's
// selection reaches it. Timed from the call until its answer; the median of
// five calls. In the same run, as the peer figure,
// page_command_bus_round_trip_10k_ms: the same payload sent to a method the
// application does not have (the bus and the unpacking of the message, no
// command). page_command_ui_answer_max_ms: the slowest answer of the
// application's interface thread (askRootPath, called again and again from
// another connection) while such a command is handled. Each command opens
// its five pages through a stand-in xdg-open that does nothing.
// VX_APP_PROGRAM_PATH runs another build of the program.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArrayList>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/StatusItem/FinderPlugin.h"
#include "localservice/LocalService.h"
#include "platform/qt/SessionBus.h"
#include "platform/tests/PrivateSessionBus.h"
#include "sdk/ServiceConfig.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kItems = 10000;
constexpr int kRuns = 5;
constexpr const char* kAccount = "demo";
constexpr const char* kPassword = "movari-demo";

int fail(const std::string& why) {
  std::fprintf(stderr, "page_command_bench: %s\n", why.c_str());
  return 1;
}

void writeFile(const std::string& path, const std::string& text, fs::perms perms) {
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

// An unlocked Secret Service on the private bus, where the program keeps
// its tokens; it ends with the bus.
bool startSecretService() {
  FILE* out = ::popen("printf 'pw\\n' | gnome-keyring-daemon --unlock --components=secrets", "r");
  if (out == nullptr) return false;
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const auto eq = text.find('=');
    if (eq != std::string::npos && text.rfind("GNOME_KEYRING_CONTROL", 0) == 0) {
      ::setenv("GNOME_KEYRING_CONTROL", text.substr(eq + 1).c_str(), 1);
    }
  }
  return ::pclose(out) == 0;
}

QDBusMessage commandCall(const char* method, const QVariantList& args) {
  QDBusMessage m =
      QDBusMessage::createMethodCall(vx::platform::kAppBusName, vx::FinderPlugin::kObjectPath,
                                     vx::FinderPlugin::kInterface, method);
  m.setArguments(args);
  return m;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Milliseconds from sending `call` until its answer; negative when the
// answer is not the one `answered` expects.
double timedCall(QDBusConnection& bus, const QDBusMessage& call,
                 bool (*answered)(const QDBusMessage&)) {
  QElapsedTimer t;
  t.start();
  const QDBusMessage reply = bus.call(call, QDBus::Block, 120000);
  const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
  return answered(reply) ? ms : -1;
}

bool pageCommandAnswered(const QDBusMessage& reply) {
  // Five pages opened, the others counted: refused as a whole.
  return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2 &&
         reply.arguments().at(0).toInt() == vx::kQVInvalidArgument &&
         reply.arguments().at(1).toString().contains(QString::number(kItems - 5));
}

bool unknownMethodAnswered(const QDBusMessage& reply) {
  return reply.type() == QDBusMessage::ErrorMessage;
}

int run(int argc, char** argv) {
  char pattern[] = "/tmp/vx-page-bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return fail("no scratch folder");
  const std::string scratch = pattern;
  struct Cleanup {
    std::string folder;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } cleanup{scratch};
  const std::string home = scratch + "/home";
  const std::string root = scratch + "/VexaDrive/";
  const std::string bin = scratch + "/bin";
  for (const auto& d :
       {home + "/.config", home + "/.local/share", home + "/.cache", scratch + "/run", bin}) {
    fs::create_directories(d);
  }
  fs::permissions(scratch + "/run", fs::perms::owner_all);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (scratch + "/run").c_str(), 1);
  // The pages go nowhere.
  writeFile(bin + "/xdg-open", "#!/bin/sh\nexit 0\n", fs::perms::owner_all);
  writeFile(bin + "/xdg-mime", "#!/bin/sh\nexit 0\n", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);

  vx::test::PrivateSessionBus bus;
  if (!bus.started()) return fail("no private session bus (dbus-daemon)");
  if (!startSecretService()) return fail("no Secret Service (gnome-keyring-daemon)");

  movari::local::ServiceOptions options;
  options.clientID = vx::kDefaultOAuthClientID;
  options.clientSecret = vx::kDefaultOAuthClientSecret;
  options.recordRequests = false;
  movari::local::LocalService service(options);
  if (!service.start()) return fail("the service did not start: " + service.lastError());
  service.addAccount(kAccount, kPassword);
  const std::string passwordFile = scratch + "/password";
  writeFile(passwordFile, std::string(kPassword) + "\n", fs::perms::owner_read);

  QCoreApplication qapp(argc, argv);
  const char* program = std::getenv("VX_APP_PROGRAM_PATH");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const std::map<std::string, std::string> extra{
      {"MOVARI_SERVICE_URL", service.baseURL()},
      {"MOVARI_SERVICE_HTTPS_URL", service.httpsBaseURL()},
      {"MOVARI_CA_FILE", service.caCertPath()},
      {"VX_SIGNIN_ACCOUNT", kAccount},
      {"VX_SIGNIN_PASSWORD_FILE", passwordFile},
      {"VX_SIGNIN_ROOT", root},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"ASAN_OPTIONS", "detect_leaks=0"}};
  for (const auto& [name, value] : extra) {
    env.insert(QString::fromStdString(name), QString::fromStdString(value));
  }
  QProcess app;
  app.setProcessEnvironment(env);
  app.setStandardOutputFile(QString::fromStdString(scratch + "/app.log"));
  app.setProcessChannelMode(QProcess::MergedChannels);
  app.start(QString::fromUtf8(program ? program : VX_APP_PROGRAM), {});
  if (!app.waitForStarted(30000)) return fail("the program did not start");
  struct StopApp {
    QProcess& process;
    ~StopApp() {
      process.terminate();
      if (!process.waitForFinished(10000)) process.kill();
      process.waitForFinished(5000);
    }
  } stopApp{app};
  qDBusRegisterMetaType<QByteArrayList>();
  QDBusConnection conn = QDBusConnection::sessionBus();
  if (!conn.isConnected()) return fail("cannot reach the private bus");
  // Signed in once the file-manager object names the folder.
  const auto signedIn = std::chrono::steady_clock::now() + 180s;
  while (true) {
    const QDBusMessage reply = conn.call(commandCall("askRootPath", {}), QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
        reply.arguments().at(0).toString().toStdString() == root) {
      break;
    }
    if (std::chrono::steady_clock::now() > signedIn) {
      return fail("the program did not sign in (see its output in " + scratch + "/app.log)");
    }
    std::this_thread::sleep_for(200ms);
  }

  QByteArrayList items;
  for (int i = 0; i < kItems; ++i) {
    items << QByteArray::fromStdString(root + "Docs/folder " + std::to_string(i / 100) + "/item " +
                                       std::to_string(i) + ".txt");
  }
  const QVariantList args{QString("share"), QVariant::fromValue(items)};
  std::vector<double> command, roundTrip;
  for (int i = 0; i < kRuns; ++i) {
    command.push_back(timedCall(conn, commandCall("finderPlugin", args), pageCommandAnswered));
    roundTrip.push_back(timedCall(conn, commandCall("noSuchMethod", args), unknownMethodAnswered));
    if (command.back() < 0 || roundTrip.back() < 0) return fail("a call was not answered");
  }

  // The interface thread's answers while one more command is handled.
  std::atomic<bool> done{false};
  double slowest = 0;
  std::thread asker([&] {
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "asker");
    while (!done) {
      QElapsedTimer t;
      t.start();
      other.call(commandCall("askRootPath", {}), QDBus::Block, 60000);
      slowest = std::max(slowest, static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    QDBusConnection::disconnectFromBus("asker");
  });
  std::this_thread::sleep_for(100ms);
  const double last = timedCall(conn, commandCall("finderPlugin", args), pageCommandAnswered);
  done = true;
  asker.join();
  if (last < 0) return fail("a call was not answered");

  std::printf("page_command_10k_items_ms: %.1f\n", median(command));
  std::printf("page_command_bus_round_trip_10k_ms: %.1f\n", median(roundTrip));
  std::printf("page_command_ui_answer_max_ms: %.1f\n", slowest);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
