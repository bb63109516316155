// A whole world for the upload path: a temp root folder with real files, a
// store on a temp file, the local Movari service in-process over HTTP with
// a signed-in account, the sync sources, recent files, a transfer assistant
// on its own task queue, and a driver that runs tasks the way the task
// processor does (store changes of the batch in one transaction, then one
// task at a time, the hooks after each result).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/records/TextOrder.h"
#include "foundation/store/DBAccessor.h"
#include "platform/SecretStore.h"
#include "sdk/tests/ServiceFixture.h"
#include "sync/engine/UploadTaskAnalyzer.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/RecordingSyncHub.h"
#include "sync/tasks/SyncContext.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/TransferAssistant.h"

namespace vx::testing {

inline std::string makeWorldDir(const char* what) {
  std::string tmpl = (std::filesystem::temp_directory_path() / what).string() + "-XXXXXX";
  char* dir = ::mkdtemp(tmpl.data());
  return dir ? std::string(dir) : std::string();
}

class UploadWorld : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    userID_ = signIn();
    base_ = makeWorldDir("vx-up");
    ASSERT_FALSE(base_.empty());
    root_ = base_ + "/Disk/";
    std::filesystem::create_directories(root_);
    db_ = std::make_unique<DBAccessor>(base_ + "/movari.db", SecretStore::shared());
    ASSERT_EQ(db_->initDB([] {}), kQVSuccess);
    db_->initWithUserID(userID_, root_);
    logger_ = std::make_unique<QVLogger>(base_ + "/home", clock_, mainQueue_, "1.0");
    sources_ = std::make_unique<SyncSourceDataManager>(*db_, *client_, nullptr, nullptr);
    sources_->setCurUserID(userID_);
    sources_->setRootPath(root_);
    recent_ = std::make_unique<RecordFileHelper>(*db_);
    recent_->initWith(root_);
    taskQueue_ = std::make_unique<SerialQueue>("com.movari.taskProcessorQueue");
    transfer_ = std::make_unique<TransferAssistant>(*client_, *db_, *logger_, *taskQueue_);
    ctx_ = std::make_unique<SyncContext>(
        SyncContext{*db_, *client_, *logger_, clock_, hub_, *sources_, *recent_, transfer_.get()});
  }

  void TearDown() override {
    if (taskQueue_) {
      (void)taskQueue_->sync([this] { transfer_.reset(); });
    }
    taskQueue_.reset();
    ctx_.reset();
    recent_.reset();
    sources_.reset();
    logger_.reset();
    db_.reset();
    std::error_code ec;
    std::filesystem::permissions(base_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(base_, ec);
    ServiceFixture::TearDown();
  }

  // ---- local files ----
  std::string path(const std::string& rel) const { return root_ + rel; }
  void mkdir(const std::string& rel) { std::filesystem::create_directories(path(rel)); }
  void write(const std::string& rel, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary | std::ios::trunc) << bytes;
  }
  void setMtimeMs(const std::string& rel, int64_t ms) {
    struct timespec t[2];
    t[0].tv_sec = ms / 1000;
    t[0].tv_nsec = (ms % 1000) * 1000000;
    t[1] = t[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path(rel).c_str(), t, 0), 0);
  }

  // ---- store rows ----
  void addDirRow(const std::string& rel, int64_t id, int32_t state) {
    QVDirInfo d;
    d.dirAbsPath = path(rel);
    std::string name = rel.substr(0, rel.size() - 1);
    d.dirName = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    d.dirID = id;
    d.dirSyncState = state;
    ASSERT_EQ(db_->executeUpdateWithSQLDicts({db_->dictionaryOfAddDir(userID_, d)}), kQVSuccess);
  }
  void addFileRow(QVFileInfo f) {
    ASSERT_EQ(db_->executeUpdateWithSQLDicts({db_->dictionaryOfAddFile(userID_, f)}), kQVSuccess);
  }

  // ---- items synchronised before the test: on the service, here and in
  // the store ----
  int64_t seedDir(const std::string& rel) {
    const int64_t id = service_->createFolderAt(userID_, "/" + rel);
    EXPECT_NE(id, 0) << rel;
    mkdir(rel);
    addDirRow(rel, id, 0);
    return id;
  }
  int64_t seedFile(const std::string& rel, const std::string& content) {
    const int64_t id = service_->putFileAt(userID_, "/" + rel, content);
    EXPECT_NE(id, 0) << rel;
    write(rel, content);
    std::vector<QVDirInfo> d;
    std::vector<QVFileInfo> f;
    UploadTaskAnalyzer::getLocalFoldersAndFiles(root_, nullptr, {}, d, f);
    for (auto& x : f) {
      if (x.fileAbsPath != path(rel)) continue;
      QVFileInfo remote;
      EXPECT_EQ(client_->getFileInfoByAbsPathSync(userID_, "/" + rel, remote), kQVSuccess);
      x.fileID = id;
      x.fileVersion = remote.fileVersion;
      x.fileMD5 = remote.fileMD5;
      const std::string parent =
          rel.find('/') == std::string::npos ? std::string() : rel.substr(0, rel.rfind('/') + 1);
      x.filePID = parent.empty() ? 0 : service_->folderIDAt(userID_, "/" + parent);
      addFileRow(x);
    }
    return id;
  }

  // The store's rows of the space: path -> state (folders end in "/").
  std::map<std::string, int32_t> storeTree() {
    std::vector<QVDirInfo> dirs;
    std::vector<QVFileInfo> files;
    (void)db_->getLocalDirForTargetUser(userID_, true, dirs, files);
    std::map<std::string, int32_t> out;
    for (const auto& d : dirs) out[d.dirAbsPath.substr(root_.size() - 1)] = d.dirSyncState;
    for (const auto& f : files) out[f.fileAbsPath.substr(root_.size() - 1)] = f.fileSyncState;
    return out;
  }
  // The service's tree: path -> MD5 ("" for folders).
  std::map<std::string, std::string> serviceTree() const { return service_->treeOf(userID_); }
  // The local tree: path -> MD5 ("" for folders).
  std::map<std::string, std::string> localTree() const {
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(root_);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      std::string p = it->path().string().substr(root_.size() - 1);
      if (it->is_directory()) {
        out[p + "/"] = "";
      } else {
        std::ifstream in(it->path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out[p] = records::md5Hex(bytes);
      }
    }
    return out;
  }

  // ---- the analyser and the task driver ----
  TaskList analyse(std::vector<std::string> ignore = {},
                   std::vector<std::string>* warnings = nullptr) {
    std::vector<QVDirInfo> dirs;
    std::vector<QVFileInfo> files;
    (void)db_->getLocalDirForTargetUser(userID_, true, dirs, files);
    TaskList tasks;
    UploadTaskAnalyzer::getTask(*ctx_, userID_, root_, ignore, dirs, files, tasks, warnings,
                                nullptr, keepIdentities_ ? &identities_ : nullptr);
    return tasks;
  }

  // Commits the batch's store changes in one transaction.
  void queue(const TaskList& tasks) {
    std::vector<SQLDict> dicts;
    for (const auto& t : tasks) {
      if (auto d = t->preprocessTask()) dicts.push_back(std::move(*d));
    }
    if (!dicts.empty()) {
      ASSERT_EQ(db_->executeUpdateWithSQLDicts(dicts), kQVSuccess);
    }
  }

  static bool isCancel(int32_t c) {
    return c == -4 || c == -21 || c == -76 || c == -80 || c == -83;
  }
  static bool isPark(int32_t c) { return c == -3 || c == -17 || c == -77; }

  // Runs one task as the processor does and returns its code.
  int32_t runOne(const TaskPtr& task, bool todo = false) {
    bool done = false;
    int32_t code = 1;
    taskQueue_->async([&, task] {
      if (todo) {
        task->onStartTodo();
      } else {
        task->onStart();
      }
      auto cb = [&done, &code](int32_t c) {
        code = c;
        done = true;
      };
      if (todo) {
        task->processTodoTask(cb);
      } else {
        task->processTask(cb);
      }
    });
    EXPECT_TRUE(pumpUntil([&] { return done; })) << "task of type " << task->taskType();
    (void)taskQueue_->sync([] {});
    if (code == 0) {
      task->onSucceed();
    } else if (isCancel(code)) {
      if (todo) {
        task->onCancelTodo();
      } else {
        task->onCancel();
      }
    } else if (isPark(code)) {
      if (!todo) task->setTodoReason(code);
      todo ? task->onFailedTodo() : task->onFailed();
    } else {
      todo ? task->onFailedTodo() : task->onFailed();
    }
    return code;
  }

  // Queues and runs the tasks; returns their codes; parked tasks go to
  // parked_.
  std::vector<int32_t> run(const TaskList& tasks) {
    queue(tasks);
    std::vector<int32_t> codes;
    for (const auto& t : tasks) {
      int32_t c = runOne(t);
      codes.push_back(c);
      if (isPark(c)) parked_.push_back(t);
    }
    return codes;
  }

  // Scans and runs until a scan finds nothing (at most `rounds` scans).
  int syncUp(std::vector<std::string> ignore = {}, int rounds = 4) {
    for (int i = 0; i < rounds; ++i) {
      TaskList tasks = analyse(ignore);
      if (tasks.empty()) return i;
      run(tasks);
    }
    return rounds;
  }

  std::vector<int> typesOf(const TaskList& tasks) const {
    std::vector<int> out;
    for (const auto& t : tasks) out.push_back(t->taskType());
    return out;
  }

  int64_t userID_ = 0;
  std::string base_;
  std::string root_;
  ManualClock clock_;
  RecordingSyncHub hub_;
  std::unique_ptr<DBAccessor> db_;
  std::unique_ptr<QVLogger> logger_;
  std::unique_ptr<SyncSourceDataManager> sources_;
  std::unique_ptr<RecordFileHelper> recent_;
  std::unique_ptr<SerialQueue> taskQueue_;
  std::unique_ptr<TransferAssistant> transfer_;
  std::unique_ptr<SyncContext> ctx_;
  TaskList parked_;
  // When set, the scans keep the folders' identities as the engine does.
  bool keepIdentities_ = false;
  FolderIdentities identities_;
};

}  // namespace vx::testing
