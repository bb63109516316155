// Idle cost of the whole sync engine: after it has gone idle on a small
// tree, how many requests it makes to the service (the held push poll left
// out) and how many statements change the store, per minute of real time.
// Prints idle_requests_per_min and idle_db_writes_per_min. The measured
// span is VX_IDLE_SECONDS (default 60) seconds. An engine that never goes
// idle is not measured: "idle_error: ..." and a non-zero status.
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

#include "bench/SignedInService.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/store/DBAccessor.h"
#include "localservice/LocalService.h"
#include "sdk/MovariAPIClient.h"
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

  vx::bench::SignedInService account;
  if (!account.start("", "idle", "pw-idle").empty()) return 1;

  // Registered once the service has opened its own file: only the store's
  // statements are counted.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&attach));
  if (!account.openStore(base, root)) return 1;
  vx::RecordingSyncHub hub;
  vx::SerialQueue pushQueue("com.movari.pushQueue", account.clock);
  bool idle = false;
  {
    vx::EngineAssembly engine(*account.db, *account.client, *account.logger, account.clock, hub,
                              pushQueue);
    engine.manager->startupModules();
    // Idle: "finish" reported five checks in a row with the files uploaded.
    size_t inRow = 0;
    for (int i = 0; i < 600 && inRow < 5; ++i) {
      size_t before = hub.count("finish");
      account.mainQueue.pumpUntil([] { return false; }, 1000ms);
      inRow = hub.count("finish") > before ? inRow + 1 : 0;
    }
    idle = inRow >= 5;
    if (!idle) {
      std::printf("idle_error: the engine did not go idle\n");
    } else {
      account.service->clearRequests();
      gWrites.store(0);
      account.mainQueue.pumpUntil([] { return false; }, std::chrono::seconds(seconds));
      long requests = 0;
      for (const auto& r : account.service->requests()) requests += (r.path != "/sub");
      const double perMin = 60.0 / seconds;
      std::printf("idle_requests_per_min: %.1f\n", requests * perMin);
      std::printf("idle_db_writes_per_min: %.1f\n", gWrites.load() * perMin);
    }
    engine.stop();
  }
  pushQueue.shutdown();
  account.service->stop();
  std::error_code ec;
  fs::remove_all(base, ec);
  return idle ? 0 : 1;
}
