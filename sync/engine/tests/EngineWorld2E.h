// The whole engine end to end: the local Movari service in-process over
// HTTP with one signed-in account, a root folder on a temp folder (see
// SyncFolderWorld.h) watched by real inotify, a store on a temp file, a
// recording hub and the sync manager with every part it drives. The
// engine's own time (the one-second checks, the token age) runs on a manual
// clock the test moves; transfers, the push channel and file events run in
// real time.
//
// settle() moves the engine one check at a time until it is idle and has
// reported "finish" several checks in a row; trees are then compared whole:
// the local folder, the service's tree with MD5s and the store's rows.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/records/SyncSource.h"
#include "foundation/records/UserSettingInfo.h"
#include "foundation/store/DBAccessor.h"
#include "sync/engine/EngineAssembly.h"
#include "sync/engine/tests/SyncFolderWorld.h"
#include "sync/tasks/RecordingSyncHub.h"

namespace vx::testing {

using namespace std::chrono_literals;

class EngineE2E : public SyncFolderWorld {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(makeFolders("/tmp/vx-engine-XXXXXX"));
    uid_ = signIn();
    db_ = std::make_unique<DBAccessor>(base_ + "/store.db");
    ASSERT_EQ(db_->initDB([] {}), kQVSuccess);
    db_->initWithUserID(uid_, root_);
    db_->setGlobalSetting("curUserID", std::to_string(uid_));
    UserSettingInfo settings;
    settings.userID = uid_;
    settings.rootDir = root_;
    db_->setUserSettingInfo(settings);
    SyncSource self;
    self.userID = uid_;
    self.userType = 1;
    db_->addGroup(self, true);
    logger_ = std::make_unique<QVLogger>(base_ + "/home", clock_, mainQueue_, "1.0.0");
    pushQueue_ = std::make_unique<SerialQueue>("com.movari.pushQueue");
    service_->setPushHoldTime(3000);  // polls held longer than a quick reply
  }

  void TearDown() override {
    if (engine_) engine_->stop();
    engine_.reset();
    if (pushQueue_) pushQueue_->shutdown();
    pushQueue_.reset();
    logger_.reset();
    db_.reset();
    if (!base_.empty()) {
      EXPECT_EQ(readFile(base_ + "/outside/keep.txt"), "outside");
    }
    SyncFolderWorld::TearDown();
  }

  // The engine, not yet started; the sync sources read the store.
  void build() {
    engine_ = std::make_unique<EngineAssembly>(*db_, *client_, *logger_, clock_, hub_, *pushQueue_,
                                               LocalDiffListener::inotifyWatcherFactory());
    engine_->sources.setCurUserID(uid_);
    engine_->sources.setRootPath(root_);
  }
  void start() {
    if (!engine_) build();
    engine_->manager->startupModules();
  }
  SyncManager& manager() { return *engine_->manager; }

  // Lets real work go on for a moment: pumps the main queue (completions
  // of the service client) and waits for the manager queue.
  void breathe(std::chrono::milliseconds ms = 30ms) {
    mainQueue_.pumpUntil([] { return false; }, ms);
    manager().runOnQueue([] {});
  }
  bool processorIdle() {
    bool idle = false;
    manager().runOnQueue([&] { idle = manager().taskProcessor().isSafeToAppendTasks(); });
    return idle;
  }
  // One check: the clock moves one second, then real work may go on until
  // the processor is idle again.
  void step() {
    clock_.advance(1s);
    breathe();
    for (int i = 0; i < 400 && !processorIdle(); ++i) breathe(20ms);
  }
  // Steps until the engine reports "finish" `quiet` checks in a row with
  // an idle processor, at most `maxSteps` checks.
  // The quiet checks span at least 800 ms of real time, so file events
  // (coalesced by the watcher for 300 ms) are seen before it returns.
  // Steps the engine `steps` times and counts the rounds it started and the
  // pulls it sent meanwhile: how a parked failure shows it does not loop.
  struct RoundsAndPulls {
    size_t rounds = 0;
    size_t pulls = 0;
  };
  RoundsAndPulls roundsAndPullsOver(int steps) {
    service_->clearRequests();
    const size_t startsBefore = hub_.count("start");
    for (int i = 0; i < steps; ++i) step();
    RoundsAndPulls seen;
    seen.rounds = hub_.count("start") - startsBefore;
    for (const auto& r : service_->requests()) seen.pulls += r.command() == "1000";
    return seen;
  }

  bool settle(int maxSteps = 200, int quiet = 3) {
    int inRow = 0;
    auto quietSince = std::chrono::steady_clock::now();
    for (int i = 0; i < maxSteps; ++i) {
      size_t before = hub_.count("finish");
      step();
      if (hub_.count("finish") > before && processorIdle()) {
        if (++inRow >= quiet && std::chrono::steady_clock::now() - quietSince > 800ms) {
          return true;
        }
      } else {
        inRow = 0;
        quietSince = std::chrono::steady_clock::now();
      }
    }
    return false;
  }
  // Steps until `done` or `maxSteps` checks.
  bool stepUntil(const std::function<bool()>& done, int maxSteps = 60) {
    for (int i = 0; i < maxSteps; ++i) {
      if (done()) return true;
      step();
    }
    return done();
  }
  // Real work goes on until `done` or `limit`; the engine's clock moves one
  // second every 200 ms so its checks keep coming.
  bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + limit;
    int n = 0;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      breathe(20ms);
      if (++n % 10 == 0) clock_.advance(1s);
    }
    return true;
  }

  // The engine's log from byte `from` on, at most `maxLines` lines: what a
  // failure message shows of what the engine did meanwhile.
  std::string logSince(int64_t fromByte, size_t maxLines = 400) {
    const std::string log = readFile(logger_->logFilePath());
    const size_t from = static_cast<size_t>(std::max<int64_t>(fromByte, 0));
    if (from >= log.size()) return "\n(nothing logged)";
    std::string out = "\nthe engine's log meanwhile:\n";
    size_t lines = 0;
    for (size_t at = from; at < log.size() && lines < maxLines; ++lines) {
      size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      out.append(log, at, end - at + 1);
      at = end + 1;
    }
    return out;
  }
  // The lines logged from byte `fromByte` on that hold any of `needles`.
  std::string logLinesWith(int64_t fromByte, std::initializer_list<std::string_view> needles) {
    const std::string log = readFile(logger_->logFilePath());
    std::string out = "\nthe engine's log lines of interest meanwhile:\n";
    for (size_t at = static_cast<size_t>(std::max<int64_t>(fromByte, 0)); at < log.size();) {
      size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      const std::string_view line(log.data() + at, end - at);
      if (std::any_of(needles.begin(), needles.end(),
                      [&](std::string_view n) { return line.find(n) != line.npos; })) {
        out.append(line).push_back('\n');
      }
      at = end + 1;
    }
    return out;
  }
  int64_t logSize() {
    struct stat st {};
    return ::stat(logger_->logFilePath().c_str(), &st) == 0 ? st.st_size : 0;
  }

  // The service's tree of the personal space, as "/a/" and "/a/b.txt".
  std::map<std::string, std::string> serviceTree() { return service_->treeOf(uid_); }
  std::map<std::string, std::string> local() { return localTree(root_); }
  // The store's synchronised rows of the personal space, relative.
  std::set<std::string> storeTree() {
    std::vector<QVDirInfo> folders;
    std::vector<QVFileInfo> files;
    db_->getLocalDirForTargetUser(uid_, true, folders, files);
    std::set<std::string> out;
    for (const auto& d : folders) out.insert(d.dirAbsPath.substr(root_.size() - 1));
    for (const auto& f : files) out.insert(f.fileAbsPath.substr(root_.size() - 1));
    return out;
  }
  // Local, service and store agree.
  void expectTreesAgree() {
    auto l = local();
    l.erase("/" + std::string(kLocalGroupRootDir) + "/");
    for (auto it = l.begin(); it != l.end();) {
      it = it->first.starts_with("/" + std::string(kLocalGroupRootDir) + "/") ? l.erase(it)
                                                                              : std::next(it);
    }
    EXPECT_EQ(l, serviceTree());
    std::set<std::string> keys;
    for (const auto& [k, v] : l) keys.insert(k);
    EXPECT_EQ(keys, storeTree());
  }

  int64_t uid_ = 0;
  ManualClock clock_;
  std::unique_ptr<DBAccessor> db_;
  std::unique_ptr<QVLogger> logger_;
  RecordingSyncHub hub_;
  std::unique_ptr<SerialQueue> pushQueue_;
  std::unique_ptr<EngineAssembly> engine_;
};

}  // namespace vx::testing
