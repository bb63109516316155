// vx-sync-harness: runs the sync engine on one folder without the
// application, for end-to-end tests and for watching the engine work.
//
//   vx-sync-harness --account NAME --password-env VAR --root DIR --home DIR [--stats]
//                   [--hold-content-reads GATE] [--hold-upload-opens HOLD]
//                   [--hold-placing HOLD] [--push-waits REPOLL,FIRST,LONGEST]
//
// The service comes from the MOVARI_* variables (see ServiceConfig.h); the
// password is read from the variable VAR, never from the command line. The
// store lives in DIR/.movari/ of --home. Every call the engine makes on the
// application's hub is printed as one line on standard output ("hub start",
// "hub finish", "hub partial", "hub notify ...", "hub network-lost",
// "hub restart 20009", "hub root-missing", ...), plus "ready <userID>" once
// the engine runs and "stopped" at the end; "hub partial" comes after
// "warning TEXT", the warning then on ("warning" alone when none). With --stats, every "hub finish"
// line is followed by the store's counts so far, for benchmarks:
// "stats commits=N transactions=N updates=N queries=N" (StoreCounters.h).
// With --hold-content-reads, each content the engine reads to compare files
// (ContentReads.h) is announced as "content-read <path>" and held until the
// file GATE exists (or the engine stops), for tests of what goes on
// meanwhile. With --hold-upload-opens, an upload about to open its file
// while the file HOLD exists is announced as "upload-open <path>" and held
// until HOLD is gone (or the engine stops). With --hold-placing, a new
// version that just took the name of an unchanged file (whose old inode is
// set aside and not yet looked at again, see DownModifyFileTask) while the
// file HOLD exists is announced as "placed <path>" and held until HOLD is
// gone (or the engine stops). --push-waits sets the push
// channel's waits in milliseconds (the re-poll after a reply, the first and
// the longest wait of its back-off; see MovariPushAPIClient::Waits), so that
// tests of a push service in trouble take less time.
// SIGTERM or SIGINT stop it cleanly; exit status 0 then, 2 for a usage
// error, 3 when signing in or opening the store fails.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/records/SyncSource.h"
#include "foundation/records/UserSettingInfo.h"
#include "foundation/store/DBAccessor.h"
#include "foundation/store/StoreCounters.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/MovariPushAPIClient.h"
#include "sdk/QVUserInfo.h"
#include "sdk/ServiceConfig.h"
#include "sync/engine/ContentReads.h"
#include "sync/engine/EngineAssembly.h"
#include "sync/tasks/DownModifyFileTask.h"
#include "sync/tasks/RecordingSyncHub.h"
#include "sync/tasks/UpTaskSupport.h"

namespace {

std::atomic<bool> gStop{false};
void onSignal(int) { gStop.store(true); }

std::mutex gOutMutex;
void out(const std::string& line) {
  std::lock_guard lock(gOutMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The hub of the test program: prints every call; refreshes the token
// through the client; after a network loss probes the service every 5 s
// and restarts the engine once it answers.
class HarnessHub : public vx::RecordingSyncHub {
 public:
  vx::MovariAPIClient* client = nullptr;
  vx::QVLogger* logger = nullptr;
  std::function<void()> restartEngine;

  // The warning the status item shows beside its warning picture comes
  // first, as "warning TEXT" ("warning" alone when there is none).
  void partialSyncing() override {
    const auto warning = logger ? logger->waringTooltip() : std::nullopt;
    out(warning ? "warning " + *warning : std::string("warning"));
    RecordingSyncHub::partialSyncing();
  }

  void networkNotAvailable() override {
    RecordingSyncHub::networkNotAvailable();
    bool expected = false;
    if (!probing_.compare_exchange_strong(expected, true)) return;
    std::thread([this] {
      while (!gStop.load()) {
        for (int i = 0; i < 50 && !gStop.load(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (gStop.load()) break;
        std::vector<vx::GroupInfo> groups;
        if (client->getAllGroupSync(client->userID(), groups) == vx::kQVSuccess) {
          probing_.store(false);
          if (restartEngine) restartEngine();
          return;
        }
      }
      probing_.store(false);
    }).detach();
  }

 private:
  std::atomic<bool> probing_{false};
};

int usage() {
  std::fprintf(stderr,
               "usage: vx-sync-harness --account NAME --password-env VAR --root DIR --home DIR "
               "[--stats] [--hold-content-reads GATE] [--hold-upload-opens HOLD] "
               "[--hold-placing HOLD] [--push-waits REPOLL,FIRST,LONGEST]\n");
  return 2;
}

// "REPOLL,FIRST,LONGEST" in milliseconds; nullopt when malformed.
std::optional<vx::MovariPushAPIClient::Waits> parseWaits(const std::string& v) {
  long long repoll = 0, first = 0, longest = 0;
  char end = 0;
  if (std::sscanf(v.c_str(), "%lld,%lld,%lld%c", &repoll, &first, &longest, &end) != 3 ||
      repoll <= 0 || first <= 0 || longest < first) {
    return std::nullopt;
  }
  return vx::MovariPushAPIClient::Waits{std::chrono::milliseconds(repoll),
                                        std::chrono::milliseconds(first),
                                        std::chrono::milliseconds(longest)};
}

}  // namespace

int main(int argc, char** argv) {
  std::string account, passwordEnv, root, home, holdGate, uploadHold, placingHold;
  std::optional<vx::MovariPushAPIClient::Waits> pushWaits;
  bool stats = false;
  for (int i = 1; i < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--stats") {
      stats = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) return usage();
    std::string v = argv[i + 1];
    if (k == "--account")
      account = v;
    else if (k == "--password-env")
      passwordEnv = v;
    else if (k == "--root")
      root = v;
    else if (k == "--home")
      home = v;
    else if (k == "--hold-content-reads")
      holdGate = v;
    else if (k == "--hold-upload-opens")
      uploadHold = v;
    else if (k == "--hold-placing")
      placingHold = v;
    else if (k == "--push-waits" && (pushWaits = parseWaits(v)))
      continue;
    else
      return usage();
  }
  if (account.empty() || passwordEnv.empty() || root.empty() || home.empty()) return usage();
  const char* password = std::getenv(passwordEnv.c_str());
  if (!password) {
    std::fprintf(stderr, "the variable %s is not set\n", passwordEnv.c_str());
    return 2;
  }
  root = std::filesystem::absolute(root).lexically_normal().string();
  if (root.back() != '/') root += '/';
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(home + "/.movari");

  signal(SIGTERM, onSignal);
  signal(SIGINT, onSignal);

  vx::Clock& clock = vx::Clock::system();
  vx::MainQueue mainQueue(clock);
  mainQueue.bindToCurrentThread();
  vx::MovariAPIClient client(vx::ServiceConfig::fromEnvironment(), &mainQueue);
  client.setClientType(4);
  if (client.loginWithName(account, password, "ALL", std::nullopt) != vx::kQVSuccess) {
    std::fprintf(stderr, "signing in failed\n");
    return 3;
  }
  std::optional<int64_t> uid;
  bool answered = false;
  client.getUserInfo([&](vx::QVResult r, std::optional<vx::QVUserInfo> info) {
    answered = true;
    if (r == vx::kQVSuccess && info) uid = info->userID;
  });
  mainQueue.pumpUntil([&] { return answered; }, std::chrono::seconds(30));
  if (!uid || *uid == 0) {
    std::fprintf(stderr, "reading the account failed\n");
    return 3;
  }
  client.setUserID(*uid);

  vx::DBAccessor db(home + "/.movari/movari.db");
  if (db.initDB([] {}) != vx::kQVSuccess) {
    std::fprintf(stderr, "opening the store failed\n");
    return 3;
  }
  db.initWithUserID(*uid, root);
  db.setGlobalSetting("curUserID", std::to_string(*uid));
  vx::UserSettingInfo settings;
  settings.userID = *uid;
  db.getUserSettingInfo(settings);
  settings.userID = *uid;
  settings.rootDir = root;
  db.setUserSettingInfo(settings);
  vx::SyncSource self;
  self.userID = *uid;
  self.userType = 1;
  db.addGroup(self, true);

  vx::QVLogger logger(home, clock, mainQueue, "harness");
  HarnessHub hub;
  hub.client = &client;
  hub.logger = &logger;
  hub.onLine = [stats](const std::string& line) {
    if (!stats || line != "finish") {
      out("hub " + line);
      return;
    }
    const vx::StoreCounters c = vx::storeCounters();
    out("hub " + line + "\nstats commits=" + std::to_string(c.commits) +
        " transactions=" + std::to_string(c.transactions) +
        " updates=" + std::to_string(c.updates) + " queries=" + std::to_string(c.queries));
  };
  hub.onRefresh = [&client] { return client.refreshAccessToken(); };
  vx::SerialQueue pushQueue("com.movari.pushQueue", clock);
  if (!holdGate.empty()) {
    vx::setContentReadHook([holdGate](const std::string& path, const std::atomic<bool>& stopping) {
      out("content-read " + path);
      while (!stopping.load() && !std::filesystem::exists(holdGate)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  if (!uploadHold.empty()) {
    vx::setUploadOpenHook([uploadHold](const std::string& path) {
      if (!std::filesystem::exists(uploadHold)) return;
      out("upload-open " + path);
      while (!gStop.load() && std::filesystem::exists(uploadHold)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  if (!placingHold.empty()) {
    vx::DownModifyFileTask::setPlacingHook(
        [placingHold](vx::DownModifyFileTask::PlacingStep step, const std::string& path) {
          if (step != vx::DownModifyFileTask::PlacingStep::kNewVersionPlaced ||
              !std::filesystem::exists(placingHold)) {
            return;
          }
          out("placed " + path);
          while (!gStop.load() && std::filesystem::exists(placingHold)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        });
  }
  {
    vx::EngineAssembly engine(db, client, logger, clock, hub, pushQueue);
    if (pushWaits) engine.push.setWaits(*pushWaits);
    hub.restartEngine = [&engine] { engine.manager->startupModules(); };
    engine.manager->startupModules();
    out("ready " + std::to_string(*uid));
    while (!gStop.load())
      mainQueue.pumpUntil([] { return gStop.load(); }, std::chrono::milliseconds(200));
    hub.restartEngine = nullptr;
    engine.stop();
  }
  pushQueue.shutdown();
  out("stopped");
  return 0;
}
