// A damaged store: recovery with an upload for support and a restart, then
// deletion and a second restart when it still cannot be opened; the copy
// sent for support never carries a secret.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/StatusItem/DatabaseUpload.h"
#include "app/StatusItemWiring.h"
#include "app/SyncEngine.h"
#include "app/tests/HubWorld.h"
#include "sync/engine/EngineAssembly.h"

namespace vx::test {
namespace {

void damage(const std::string& path) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  const std::string garbage(100, '\x5a');
  f.seekp(0);
  f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

size_t feedbackUploads(movari::local::LocalService& service) {
  size_t n = 0;
  for (const auto& r : service.requests()) {
    if (r.command() != "9800") continue;
    for (const auto& p : r.parts) n += p.fileName == "movari.db";
  }
  return n;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 1 MB tmpfs over a folder (the store's), filled up and freed again on
// demand; unmounted at the end.
struct SmallTmpfs {
  explicit SmallTmpfs(std::string at) : path(std::move(at)) {
    mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
  }
  ~SmallTmpfs() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  void fill() const {
    std::ofstream filler(path + "/filler", std::ios::binary);
    const std::string block(64 * 1024, 'f');
    for (int i = 0; i < 32 && filler; ++i) filler << block << std::flush;
  }
  void free() const { std::filesystem::remove(path + "/filler"); }
  std::string path;
  bool mounted = false;
};

TEST(DatabaseRecovery, DamagedFileRestartsForRecoveryThenIsDeleted) {
  std::string dbPath;
  {
    HubWorld w;
    w.seedSignedIn();
    dbPath = w.db->databasePath();
    damage(dbPath);
    w.hub->startWithCallback(nullptr);
    EXPECT_TRUE(w.lines.has("relaunch -201 after 3"));
    EXPECT_TRUE(w.lines.has("terminate"));
    EXPECT_TRUE(w.loginUi.lines.empty());
    w.hub->close();
    // A file that is not a database cannot be cleared of secrets: nothing
    // of it is sent.
    EXPECT_EQ(feedbackUploads(*w.service), 0u);
    EXPECT_TRUE(std::filesystem::exists(dbPath));

    // The restarted process finds it still damaged.
    HubWorld again({"VexaDrive", "-201"});
    std::filesystem::copy_file(dbPath, again.db->databasePath(),
                               std::filesystem::copy_options::overwrite_existing);
    again.hub->startWithCallback(nullptr);
    EXPECT_FALSE(std::filesystem::exists(again.db->databasePath()));
    EXPECT_TRUE(again.lines.has("relaunch -202 after 3"));
    EXPECT_FALSE(again.lines.has("relaunch -201 after 3"));

    // And the one after that starts on a new, empty store: the wizard.
    HubWorld fresh({"VexaDrive", "-202"});
    fresh.hub->startWithCallback(nullptr);
    EXPECT_EQ(fresh.loginUi.lines.front(), "wizard");
  }
}

TEST(DatabaseRecovery, RecoveryUploadFinishesBeforeTheProcessEnds) {
  HubWorld w;
  w.seedSignedIn();
  w.hub->startWithCallback(nullptr);
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("engine start"); }));
  w.service->clearRequests();
  // A failed statement later on runs the same recovery.
  w.hub->recoverLocalDB();
  EXPECT_TRUE(w.lines.has("relaunch -201 after 3"));
  // The end of the process waits for the upload instead of cutting it off.
  w.hub->close();
  EXPECT_EQ(feedbackUploads(*w.service), 1u);
}

// A store on a small file system that fills up: no copy is sent, nothing
// restarts, syncing waits with a warning while the disk stays full and
// goes on once there is room; the file is never deleted.
TEST(DatabaseRecovery, FullDiskPausesSyncingWithoutUploadOrRestartAndResumes) {
  HubWorld w;
  const std::string folder = w.home + "/.movari";
  SmallTmpfs tmpfs(folder);
  if (!tmpfs.mounted) GTEST_SKIP() << "no tmpfs mount here (needs CAP_SYS_ADMIN)";
  w.seedSignedIn();
  const std::string dbPath = w.db->databasePath();
  w.hub->startWithCallback(nullptr);
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("engine start"); }));
  w.service->clearRequests();

  tmpfs.fill();
  // Any write of the running application now meets the full disk.
  w.db->setGlobalSetting("computerName", std::string(200 * 1024, 'n'));
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("engine pause"); }));
  EXPECT_EQ(w.logger->waringTooltip().value_or(""), kStoreUnavailableTooltip);
  EXPECT_TRUE(w.hub->isWaitingForStore());

  // Still full at the next tries: still waiting, nothing else happens.
  for (int i = 0; i < 2; ++i) {
    w.clock.advance(std::chrono::seconds(31));
    w.drain();
  }
  EXPECT_FALSE(w.lines.has("engine resume"));

  tmpfs.free();
  w.clock.advance(std::chrono::seconds(31));
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("engine resume"); }));
  EXPECT_FALSE(w.hub->isWaitingForStore());
  EXPECT_FALSE(w.logger->waringTooltip().has_value());
  w.db->setGlobalSetting("computerName", "after");
  EXPECT_EQ(w.global("computerName"), "after");

  EXPECT_FALSE(w.lines.has("relaunch -201 after 3"));
  EXPECT_FALSE(w.lines.has("terminate"));
  EXPECT_EQ(feedbackUploads(*w.service), 0u);
  EXPECT_TRUE(std::filesystem::exists(dbPath));
  w.hub->close();
  EXPECT_EQ(feedbackUploads(*w.service), 0u);
}

// The user's pause and the store's are two things: a store that takes
// writes again resumes an engine it paused itself, never one the user
// paused. Runs the real engine behind the hub.
TEST(DatabaseRecovery, AUserPauseOutlastsTheStoresRecovery) {
  HubWorld w;
  const std::string folder = w.home + "/.movari";
  SmallTmpfs tmpfs(folder);
  if (!tmpfs.mounted) GTEST_SKIP() << "no tmpfs mount here (needs CAP_SYS_ADMIN)";
  w.seedSignedIn();
  SyncEngine engine(*w.db, *w.client, *w.logger, Clock::system());
  w.engineOverride = &engine;
  w.makeHub();
  engine.setHub(*w.hub);
  // The hub stops the engine before the engine goes, even when a check
  // below ends the test early.
  struct CloseHubFirst {
    HubWorld& w;
    ~CloseHubFirst() { w.hub->close(); }
  } closeHubFirst{w};
  EngineMenuAdapter menu(engine);
  w.hub->startWithCallback(nullptr);
  ASSERT_TRUE(w.pumpUntil([&] { return engine.assembly() != nullptr; }));
  SyncManager& manager = *engine.assembly()->manager;

  std::atomic<bool> paused{false};
  menu.pause([&] { paused = true; });
  ASSERT_TRUE(w.pumpUntil([&] { return paused.load(); }));

  auto storeFailsThenRecovers = [&](const std::function<void()>& whileFailing) {
    tmpfs.fill();
    w.db->setGlobalSetting("computerName", std::string(200 * 1024, 'n'));
    ASSERT_TRUE(w.pumpUntil([&] { return w.hub->isWaitingForStore(); }));
    whileFailing();
    tmpfs.free();
    w.clock.advance(std::chrono::seconds(31));
    ASSERT_TRUE(w.pumpUntil([&] { return !w.hub->isWaitingForStore(); }));
    manager.runOnQueue([] {});  // whatever the recovery asked of the engine has run
  };

  storeFailsThenRecovers([&] { EXPECT_TRUE(menu.isPaused()); });
  EXPECT_TRUE(menu.isPaused()) << "the store's recovery must not end the user's pause";

  // Only the user's resume lets syncing go on.
  std::ofstream(w.root + "after-pause.txt") << "made while paused";
  menu.resume(nullptr);
  ASSERT_TRUE(w.pumpUntil([&] { return w.service->fileIDAt(w.demoID, "/after-pause.txt") > 0; }));
  EXPECT_FALSE(menu.isPaused());
  // The store fails next while no task is on its way.
  ASSERT_TRUE(w.pumpUntil([&] {
    bool idle = false;
    manager.runOnQueue(
        [&] { idle = manager.taskProcessor().curSyncStatus() == TaskProcessor::Idle; });
    return idle;
  }));

  // A running engine: the store's failure pauses it and its recovery
  // resumes it.
  storeFailsThenRecovers([&] { EXPECT_TRUE(w.pumpUntil([&] { return menu.isPaused(); })); });
  EXPECT_FALSE(menu.isPaused());
}

// One copy per damaged file however often it comes back, and the process
// started for the recovery never restarts for it again.
TEST(DatabaseRecovery, CopyIsSentOncePerFileAndTheRecoveryRestartIsNotRepeated) {
  HubWorld w;
  w.seedSignedIn();
  w.hub->startWithCallback(nullptr);
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("engine start"); }));
  w.hub->recoverLocalDB();
  w.hub->close();
  EXPECT_EQ(feedbackUploads(*w.service), 1u);
  EXPECT_EQ(w.lines.count("relaunch -201 after 3"), 1u);

  // The same file damaged again in a later process: restart, no new copy.
  w.makeHub();
  w.hub->startWithCallback(nullptr);
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.count("engine start") == 2; }));
  w.hub->recoverLocalDB();
  w.hub->close();
  EXPECT_EQ(feedbackUploads(*w.service), 1u);
  EXPECT_EQ(w.lines.count("relaunch -201 after 3"), 2u);

  // The process started for the recovery meets damage again: it stops
  // syncing with the error text and stays.
  HubWorld again({"VexaDrive", "-201"});
  again.seedSignedIn();
  again.hub->startWithCallback(nullptr);
  ASSERT_TRUE(again.pumpUntil([&] { return again.lines.has("engine start"); }));
  again.hub->recoverLocalDB();
  again.drain();
  EXPECT_FALSE(again.lines.has("relaunch -201 after 3"));
  EXPECT_FALSE(again.lines.has("terminate"));
  EXPECT_TRUE(again.lines.has("engine pause"));
  EXPECT_EQ(again.logger->errorTooltip().value_or(""), kStoreDamagedTooltip);
  EXPECT_TRUE(std::filesystem::exists(again.db->databasePath()));
}

TEST(DatabaseRecovery, CopySentForSupportHoldsNoSecret) {
  TempDir dir;
  const std::string db = dir.path() + "/movari.db";
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  const char* setup =
      "PRAGMA secure_delete = OFF;"
      "CREATE TABLE old_sessions (token TEXT);"
      "INSERT INTO old_sessions VALUES ('old-access-token-0123456789');"
      "CREATE TABLE nd_global_setting (key TEXT PRIMARY KEY, value TEXT);"
      "CREATE TABLE nd_user_setting_info (user_id INTEGER PRIMARY KEY, name TEXT, "
      "proxy_password TEXT);"
      // The earlier token's table is gone, but its bytes stay in a free page.
      "DROP TABLE old_sessions;"
      "INSERT INTO nd_global_setting VALUES ('accessToken', 'access-token-abcdef0123');"
      "INSERT INTO nd_global_setting VALUES ('refreshToken', 'refresh-token-9876543210');"
      "INSERT INTO nd_global_setting VALUES ('curUserID', '10001');"
      "INSERT INTO nd_user_setting_info VALUES (10001, 'demo', 'proxy-secret-pw');";
  ASSERT_EQ(sqlite3_exec(h, setup, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);
  ASSERT_NE(readFile(db).find("old-access-token-0123456789"), std::string::npos);

  const std::string out = dir.path() + "/copy.db";
  ASSERT_EQ(writeScrubbedDatabaseCopy(db, out, {"access-token-abcdef0123"}), 0);
  const std::string copy = readFile(out);
  for (const char* secret : {"old-access-token-0123456789", "access-token-abcdef0123",
                             "refresh-token-9876543210", "proxy-secret-pw"}) {
    EXPECT_EQ(copy.find(secret), std::string::npos) << secret;
  }
  // The rest is still there for support to read.
  EXPECT_NE(copy.find("10001"), std::string::npos);
  EXPECT_NE(copy.find("demo"), std::string::npos);
  // The original is left as it was.
  EXPECT_NE(readFile(db).find("refresh-token-9876543210"), std::string::npos);

  // A file that is no database gives no copy at all.
  std::ofstream(dir.path() + "/junk.db") << std::string(4096, 'x');
  EXPECT_EQ(writeScrubbedDatabaseCopy(dir.path() + "/junk.db", out, {}), kQVDBScrubFailed);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace vx::test
