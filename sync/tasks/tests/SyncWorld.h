// A whole small world for the sync layer's tests: a store on a temp file
// (see StoreTestSupport), a real root folder on the temp folder, a manual
// clock, a logger on a temp home (tooltips readable), a service client that
// is never asked anything, a recording hub, real recent files and real sync
// sources, and the SyncContext over all of them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/store/tests/StoreTestSupport.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/ServiceConfig.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/RecordingSyncHub.h"
#include "sync/tasks/SyncContext.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/SyncSourceListeners.h"

namespace vx::testing {

// Writes down what the sync sources ask of the listeners.
class RecordingListeners : public SyncSourceListeners {
 public:
  void startLocal(const std::vector<std::string>& paths,
                  const std::vector<std::string>& excluded) override {
    record("local " + join(paths) + " | " + join(excluded));
  }
  void startServer(int64_t curUserID, const std::vector<int64_t>& others) override {
    std::string ids;
    for (auto id : others) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    record("server " + std::to_string(curUserID) + " | " + ids);
  }
  void stopAll() override { record("stop"); }
  void addConn(int64_t id, bool force) override {
    record("add " + std::to_string(id) + (force ? " force" : ""));
  }
  void removeConn(int64_t id) override { record("remove " + std::to_string(id)); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& p : v) s += (s.empty() ? "" : ",") + p;
    return s;
  }
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class SyncWorld : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    root_ = dir_ + "/root/";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(dir_ + "/home");
    store_->initWithUserID(kUser, root_);
    logger_ = std::make_unique<QVLogger>(dir_ + "/home", clock_, mainQueue_, "test");
    client_ = std::make_unique<MovariAPIClient>(
        ServiceConfig::forService("http://127.0.0.1:9", "https://127.0.0.1:9"));
    recent_ = std::make_unique<RecordFileHelper>(*store_);
    sources_ =
        std::make_unique<SyncSourceDataManager>(*store_, *client_, &listeners_, recent_.get());
    sources_->setCurUserID(kUser);
    sources_->setRootPath(root_);
    ctx_ = std::make_unique<SyncContext>(
        SyncContext{*store_, *client_, *logger_, clock_, hub_, *sources_, *recent_});
  }

  void TearDown() override {
    ctx_.reset();
    sources_.reset();
    recent_.reset();
    client_.reset();
    logger_.reset();
    StoreTest::TearDown();
  }

  // Signs kUser in as the store sees it: the current-user setting, the root
  // folder, the user row and the personal space's source row.
  void storeSignedInUser() {
    store_->setGlobalSetting("curUserID", std::to_string(kUser));
    UserSettingInfo settings;
    settings.userID = kUser;
    settings.rootDir = root_;
    store_->setUserSettingInfo(settings);
    exec("insert into nd_users (user_id, name) values (?, 'u')", {kUser});
    SyncSource self;
    self.userID = kUser;
    self.userType = 1;
    store_->addGroup(self, true);
  }
  void storeTeam(int64_t id, const std::string& name) {
    SyncSource team;
    team.userID = id;
    team.userType = kGroupSourceUserType;
    team.groupName = name;
    store_->addGroup(team, false);
  }
  std::string teamDir(const std::string& name) const {
    return root_ + kLocalGroupRootDir + "/" + name + "/";
  }

  ManualClock clock_;
  MainQueue mainQueue_{clock_};
  std::unique_ptr<QVLogger> logger_;
  std::unique_ptr<MovariAPIClient> client_;
  RecordingSyncHub hub_;
  RecordingListeners listeners_;
  std::unique_ptr<RecordFileHelper> recent_;
  std::unique_ptr<SyncSourceDataManager> sources_;
  std::unique_ptr<SyncContext> ctx_;
};

}  // namespace vx::testing
