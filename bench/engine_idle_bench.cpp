// Idle cost of the whole sync engine: after it has gone idle on a small
// tree, how many requests it makes to the service (the held push poll left
// out) and how many statements change the store, per minute of real time.
// Prints idle_requests_per_min and idle_db_writes_per_min. The measured
// span is VX_IDLE_SECONDS (default 60) seconds.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/SignedInStore.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/records/SyncSource.h"
#include "foundation/records/UserSettingInfo.h"
#include "foundation/store/DBAccessor.h"
#include "localservice/LocalService.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/ServiceConfig.h"
#include "sync/engine/EngineAssembly.h"
#include "sync/tasks/RecordingSyncHub.h"

namespace {

std::atomic<long> gWrites{0};

int onTrace(unsigned type, void*, void* p, void*) {
  if (type != SQLITE_TRACE_STMT) return 0;
  if (!sqlite3_stmt_readonly(static_cast<sqlite3_stmt*>(p))) gWrites.fetch_add(1);
  return 0;
}
int attach(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &onTrace, nullptr);
  return SQLITE_OK;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  using namespace std::chrono_literals;
  int seconds = 60;
  if (const char* s = getenv("VX_IDLE_SECONDS")) seconds = std::max(1, atoi(s));

  char tmpl[] = "/tmp/vx-idle-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string base = tmpl;
  const std::string root = base + "/root/";
  fs::create_directories(root + "docs");
  fs::create_directories(base + "/home");
  for (int i = 0; i < 20; ++i) std::ofstream(root + "docs/f" + std::to_string(i) + ".txt") << i;

  movari::local::ServiceOptions options;
  options.recordContents = false;
  options.enableHttps = false;
  movari::local::LocalService service(options);
  if (!service.start()) return 1;
  const int64_t uid = service.addAccount("idle", "pw-idle");

  vx::Clock& clock = vx::Clock::system();
  vx::MainQueue mainQueue(clock);
  mainQueue.bindToCurrentThread();
  vx::MovariAPIClient client(vx::ServiceConfig::forService(service.baseURL(), ""), &mainQueue);
  client.setClientType(4);
  if (client.loginWithName("idle", "pw-idle", "ALL", std::nullopt) != vx::kQVSuccess) return 1;
  client.setUserID(uid);

  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&attach));
  vx::DBAccessor db(base + "/store.db");
  if (!vx::bench::prepareSignedInStore(db, uid, root)) return 1;
  vx::QVLogger logger(base + "/home", clock, mainQueue, "bench");
  vx::RecordingSyncHub hub;
  vx::SerialQueue pushQueue("com.movari.pushQueue", clock);
  {
    vx::EngineAssembly engine(db, client, logger, clock, hub, pushQueue);
    engine.manager->startupModules();
    // Idle: "finish" reported five checks in a row with the files uploaded.
    size_t inRow = 0;
    for (int i = 0; i < 600 && inRow < 5; ++i) {
      size_t before = hub.count("finish");
      mainQueue.pumpUntil([] { return false; }, 1000ms);
      inRow = hub.count("finish") > before ? inRow + 1 : 0;
    }
    service.clearRequests();
    gWrites.store(0);
    mainQueue.pumpUntil([] { return false; }, std::chrono::seconds(seconds));
    long requests = 0;
    for (const auto& r : service.requests()) requests += (r.path != "/sub");
    const double perMin = 60.0 / seconds;
    std::printf("idle_requests_per_min: %.1f\n", requests * perMin);
    std::printf("idle_db_writes_per_min: %.1f\n", gWrites.load() * perMin);
    engine.stop();
  }
  pushQueue.shutdown();
  service.stop();
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
