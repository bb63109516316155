// Placing a 200 MB kept file: a download whose content is already in the
// cache folder (a deleted file kept there, then offered again by the
// service) is placed from there instead of being fetched. The placement
// reads the whole file for its MD5; this measures how late the main queue
// (the thread that draws the tray and the windows) runs meanwhile.
//
// The real task path: the service in this process holds the file, the
// download analyser makes the task from the service's listing, the task
// runs on the task processor's queue with the transfer assistant, and the
// service client completes on the main queue, which this thread pumps. A
// timer on the main queue fires every 10 ms; its lateness is how much later
// than due it ran. Printed: the worst lateness over the whole placement,
// and the placement's time.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/SignedInService.h"
#include "foundation/base/FileDigest.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/store/DBAccessor.h"
#include "localservice/LocalService.h"
#include "sdk/MovariAPIClient.h"
#include "sync/engine/DownloadTaskAnalyzer.h"
#include "sync/engine/PathTransHelper.h"
#include "sync/tasks/LocalFs.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/RecordingSyncHub.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/TransferAssistant.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int64_t kFileSize = int64_t{200} << 20;
constexpr auto kTick = 10ms;
// A deleted file kept in the cache folder (the delete task's cache type).
constexpr int32_t kCacheTypeKeep = 1;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "kept_file_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string randomBytes(int64_t size) {
  std::string out(static_cast<size_t>(size), '\0');
  std::mt19937_64 rng(26);
  for (size_t i = 0; i + 8 <= out.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

void writeFile(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot create " + path);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) fail("short write to " + path);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// Fires every kTick on the main queue and keeps the worst lateness.
struct LatenessProbe {
  vx::MainQueue& queue;
  std::shared_ptr<bool> running = std::make_shared<bool>(true);
  double worstMs = 0;

  void arm() {
    const auto due = Steady::now() + kTick;
    std::weak_ptr<bool> alive = running;
    queue.after(kTick, [this, alive, due] {
      auto on = alive.lock();
      if (!on || !*on) return;
      worstMs =
          std::max(worstMs, std::chrono::duration<double, std::milli>(Steady::now() - due).count());
      arm();
    });
  }
  void stop() { *running = false; }
};

// Places the kept file and prints the figures; everything it made (the
// store with its last deferred writes, the service, the queues) is gone
// when it returns, before the scratch folder is removed.
void measure(const std::string& base, const std::string& root) {
  vx::bench::SignedInService account;
  if (auto why = account.start(base + "/service", "bench", "pw-bench"); !why.empty()) fail(why);
  if (!account.openStore(base, root)) fail("no store");
  vx::DBAccessor& db = *account.db;
  vx::MovariAPIClient& client = *account.client;
  vx::QVLogger& logger = *account.logger;
  vx::Clock& clock = account.clock;
  vx::MainQueue& mainQueue = account.mainQueue;
  const int64_t uid = account.uid;
  const std::string content = randomBytes(kFileSize);
  const std::string md5 = vx::MD5String(content);
  if (account.service->putFileAt(uid, "/kept.bin", content) == 0) fail("the service took no file");

  vx::RecordingSyncHub hub;
  vx::SyncSourceDataManager sources(db, client, nullptr, nullptr);
  sources.setCurUserID(uid);
  sources.setRootPath(root);
  vx::RecordFileHelper recent(db);
  vx::SerialQueue taskQueue("com.movari.taskProcessorQueue", clock);
  vx::TransferAssistant assistant(client, db, logger, taskQueue);
  vx::SyncContext ctx{db, client, logger, clock, hub, sources, recent, &assistant};

  // The same bytes kept in the cache folder, with their index row.
  const std::string keptName = "kept/kept.bin";
  const std::string keptPath = root + ".movari.cache/" + keptName;
  writeFile(keptPath, content);
  vx::localfs::ItemStat kept;
  if (vx::localfs::statItem(vx::localfs::HeldRoot::open(root), keptPath, kept) != 0 ||
      !kept.isRegular)
    fail("no kept file");
  db.addToCache(keptName, kFileSize, md5, kept.modifyTimeMs, kCacheTypeKeep);

  // The task, as a pull makes it.
  std::vector<vx::QVDirInfo> svrFolders, dbFolders;
  std::vector<vx::QVFileInfo> svrFiles, dbFiles;
  if (client.getServerDirSync(uid, svrFolders, svrFiles) != vx::kQVSuccess) fail("no listing");
  vx::PathTransHelper helper;
  if (!helper.completePath(root, svrFolders, &svrFiles, nullptr)) fail("paths incomplete");
  db.getLocalDirForTargetUser(uid, false, dbFolders, dbFiles);
  vx::TaskList tasks;
  vx::DownloadTaskAnalyzer::getTask(ctx, uid, svrFolders, svrFiles, dbFolders, dbFiles, tasks);
  if (tasks.size() != 1) fail("expected one download task");
  std::vector<vx::SQLDict> dicts;
  for (const auto& t : tasks) {
    if (auto d = t->preprocessTask()) dicts.push_back(std::move(*d));
  }
  if (!dicts.empty()) db.executeUpdateWithSQLDicts(dicts);

  LatenessProbe probe{mainQueue};
  probe.arm();
  // Let the probe settle before the placement starts.
  mainQueue.pumpUntil([] { return false; }, 200ms);
  probe.worstMs = 0;

  std::atomic<int32_t> code{1};
  vx::TaskPtr task = tasks[0];
  const auto start = Steady::now();
  taskQueue.async([&code, task] {
    task->onStart();
    task->processTask([&code](int32_t c) { code = c; });
  });
  if (!mainQueue.pumpUntil([&] { return code.load() != 1; }, std::chrono::minutes(10))) {
    fail("the placement did not end");
  }
  const double placementMs =
      std::chrono::duration<double, std::milli>(Steady::now() - start).count();
  probe.stop();
  (void)taskQueue.sync([] {});
  if (code.load() != vx::kQVSuccess) fail("the placement failed: " + std::to_string(code.load()));
  if (vx::fileMD5(root + "kept.bin").value_or("") != md5) fail("the placed file differs");
  taskQueue.shutdown();
  account.service->stop();

  std::printf("kept_file_200mb_main_queue_lateness_ms: %.1f\n", probe.worstMs);
  std::printf("kept_file_200mb_placement_ms: %.1f\n", placementMs);
  std::fflush(stdout);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/vx-kept-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string base = tmpl;
  const std::string root = base + "/root/";
  fs::create_directories(root + ".movari.cache/kept");
  fs::create_directories(base + "/home");
  fs::create_directories(base + "/service");
  measure(base, root);
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
