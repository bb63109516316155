// A whole download world for end-to-end tests of the download path: the
// local Movari service in-process over HTTP with one signed-in account, a
// sync root and a sentinel folder outside it in a temp folder, a real store
// on a temp file, a manual clock, the transfer assistant on its own task
// queue, and a small driver that runs tasks the way the task processor
// does (store changes committed first, one task at a time, parking,
// break-downs, parked retries).
//
// Trees are compared whole: the local folder (cache folder left out), the
// service's tree with MD5s, and the store's synchronised rows.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base/DateExtension.h"
#include "foundation/base/FileDigest.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/tests/FileCallsFixture.h"
#include "sync/engine/DownloadTaskAnalyzer.h"
#include "sync/engine/PathTransHelper.h"
#include "sync/tasks/DownDelDirTask.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/RecordingSyncHub.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/TransferAssistant.h"

namespace vx::testing {

namespace fs = std::filesystem;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry below `dir` (relative, folders ending with "/") with the MD5
// of files and the target of links; `skip` names top-level entries left out
// (with it, the sync folder's mark ".movari.root" is left out too).
inline std::map<std::string, std::string> localTree(const std::string& dir,
                                                    const std::string& skip = ".movari.cache") {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  const std::string base = dir.ends_with("/") ? dir.substr(0, dir.size() - 1) : dir;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    // Textual: a link inside must be named, not resolved.
    const std::string rel = it->path().string().substr(base.size());
    // A sync folder's own names: its cache folder and its mark.
    if (!skip.empty() &&
        (rel == "/" + skip || rel.starts_with("/" + skip + "/") || rel == "/.movari.root")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel + "/"] = "";
    } else {
      out[rel] = fileMD5(it->path().string()).value_or("?");
    }
  }
  return out;
}

// Runs `change` with the folder's path inside every folder deletion, after
// the folder was judged and before anything of it is removed, for as long
// as the guard lives.
class WhileRemovingAFolder {
 public:
  explicit WhileRemovingAFolder(std::function<void(const std::string&)> change) {
    DownDelDirTask::setAfterJudgingHook(std::move(change));
  }
  ~WhileRemovingAFolder() { DownDelDirTask::setAfterJudgingHook(nullptr); }
  WhileRemovingAFolder(const WhileRemovingAFolder&) = delete;
  WhileRemovingAFolder& operator=(const WhileRemovingAFolder&) = delete;
};

class DownloadWorld : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    char tmpl[] = "/tmp/vx-down-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ + "/root/";
    outside_ = base_ + "/outside/";
    fs::create_directories(root_);
    fs::create_directories(outside_);
    fs::create_directories(base_ + "/home");
    writeFile(outside_ + "secret.txt", "do not touch");
    fs::create_directories(outside_ + "sub");
    uid_ = signIn();
    db_ = std::make_unique<DBAccessor>((storeDir_.empty() ? base_ : storeDir_) + "/store.db");
    ASSERT_EQ(db_->initDB(nullptr), kQVSuccess);
    db_->initWithUserID(uid_, root_);
    clock_ = std::make_unique<ManualClock>(std::chrono::system_clock::time_point(
        std::chrono::milliseconds(1399388645000)));  // 2014-05-06 15:04:05 UTC
    logger_ = std::make_unique<QVLogger>(base_ + "/home", *clock_, mainQueue_, "1.0.0");
    sources_ = std::make_unique<SyncSourceDataManager>(*db_, *client_, nullptr, nullptr);
    sources_->setCurUserID(uid_);
    sources_->setRootPath(root_);
    recent_ = std::make_unique<RecordFileHelper>(*db_);
    taskQueue_ = std::make_unique<SerialQueue>("com.movari.taskProcessorQueue");
    assistant_ = std::make_unique<TransferAssistant>(*client_, *db_, *logger_, *taskQueue_);
    ctx_ = std::make_unique<SyncContext>(SyncContext{*db_, *client_, *logger_, *clock_, hub_,
                                                     *sources_, *recent_, assistant_.get()});
    outsideBefore_ = localTree(outside_, "");
  }

  void TearDown() override {
    if (!base_.empty()) {
      EXPECT_EQ(localTree(outside_, ""), outsideBefore_) << "something outside the root changed";
    }
    if (taskQueue_) taskQueue_->shutdown();
    ctx_.reset();
    assistant_.reset();
    taskQueue_.reset();
    recent_.reset();
    sources_.reset();
    logger_.reset();
    db_.reset();
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
    ServiceFixture::TearDown();
  }

  // Lists the space, completes the paths, reads the store and analyses:
  // the ordered tasks, or the completion's failure code (-6).
  int32_t analyse(TaskList& tasks, SkippedEntries* skippedOut = nullptr) {
    std::vector<QVDirInfo> svrFolders, dbFolders;
    std::vector<QVFileInfo> svrFiles, dbFiles;
    if (int32_t code = client_->getServerDirSync(uid_, svrFolders, svrFiles); code != 0) {
      return code;
    }
    SkippedEntries skipped;
    if (!helper_.completePath(root_, svrFolders, &svrFiles, &skipped)) return kQVPathIncomplete;
    db_->getLocalDirForTargetUser(uid_, false, dbFolders, dbFiles);
    dropSkippedRecords(skipped, dbFolders, dbFiles);
    DownloadTaskAnalyzer::getTask(*ctx_, uid_, svrFolders, svrFiles, dbFolders, dbFiles, tasks);
    if (skippedOut) *skippedOut = skipped;
    return kQVSuccess;
  }

  // Runs one task body on the task queue and waits for its one code.
  int32_t runBody(const TaskPtr& task, bool todo) {
    auto code = std::make_shared<std::atomic<int32_t>>(1);
    auto calls = std::make_shared<std::atomic<int>>(0);
    taskQueue_->async([task, todo, code, calls] {
      TaskCompletion done = [code, calls](int32_t c) {
        calls->fetch_add(1);
        code->store(c);
      };
      if (todo) {
        task->onStartTodo();
        task->processTodoTask(std::move(done));
      } else {
        task->onStart();
        task->processTask(std::move(done));
      }
    });
    EXPECT_TRUE(mainQueue_.pumpUntil([&] { return calls->load() > 0; }, std::chrono::seconds(30)));
    mainQueue_.drain();
    EXPECT_EQ(calls->load(), 1) << "a task reported more than once";
    return code->load();
  }

  static bool isCancel(int32_t c) {
    return c == -4 || c == -21 || c == -76 || c == -80 || c == -83;
  }
  static bool isPark(int32_t c) { return c == -3 || c == -17 || c == -77; }

  void commit(const TaskList& tasks) {
    std::vector<SQLDict> dicts;
    for (const auto& t : tasks) {
      if (auto d = t->preprocessTask()) dicts.push_back(std::move(*d));
    }
    if (!dicts.empty()) {
      ASSERT_EQ(db_->executeUpdateWithSQLDicts(dicts), kQVSuccess);
    }
  }

  // Runs a batch as the processor does; returns the codes in running order.
  std::vector<int32_t> runTasks(const TaskList& batch) {
    commit(batch);
    std::deque<TaskPtr> queue(batch.begin(), batch.end());
    std::vector<int32_t> codes;
    while (!queue.empty()) {
      TaskPtr t = queue.front();
      queue.pop_front();
      const int32_t code = runBody(t, false);
      codes.push_back(code);
      ran_.push_back(t);
      if (code == 0) {
        t->onSucceed();
      } else if (isCancel(code)) {
        t->onCancel();
      } else if (isPark(code)) {
        t->setTodoReason(code);
        t->onFailed();
        todo_.push_back(t);
      } else if (code == kQVNeedBreakDown) {
        t->onFailed();
        TaskList first, last;
        t->breakDown(first, last);
        commit(first);
        commit(last);
        queue.insert(queue.begin(), first.begin(), first.end());
        queue.insert(queue.end(), last.begin(), last.end());
      } else {
        ADD_FAILURE() << "task of type " << t->taskType() << " failed with " << code;
      }
    }
    return codes;
  }

  // One pass over the parked tasks; the codes in order.
  std::vector<int32_t> retryTodo() {
    std::vector<TaskPtr> pass;
    pass.swap(todo_);
    std::vector<int32_t> codes;
    for (const auto& t : pass) {
      const int32_t code = runBody(t, true);
      codes.push_back(code);
      if (code == 0) {
        t->onSucceed();
      } else if (isCancel(code)) {
        t->onCancelTodo();
      } else {
        t->onFailedTodo();
        todo_.push_back(t);
      }
    }
    return codes;
  }

  // Writes every folder and file of the service into the root as the
  // service has it (what an earlier download left), so a following
  // syncDown() adopts them without transferring.
  void seedLocalCopies() {
    for (const auto& [path, md5] : serviceTree()) {
      if (path.ends_with("/")) {
        fs::create_directories(root_ + path.substr(1));
        continue;
      }
      auto bytes = service_->fileContent(uid_, service_->fileIDAt(uid_, path));
      ASSERT_TRUE(bytes.has_value()) << path;
      writeFile(root_ + path.substr(1), *bytes);
    }
  }
  void seedAndSync() {
    seedLocalCopies();
    syncDown();
    expectInSync();
  }

  // analyse() and runTasks() until nothing is left (at most `rounds`).
  void syncDown(int rounds = 4) {
    for (int i = 0; i < rounds; ++i) {
      TaskList tasks;
      ASSERT_EQ(analyse(tasks), kQVSuccess);
      if (tasks.empty()) return;
      runTasks(tasks);
    }
  }

  // The service's tree with MD5s; the local tree (cache left out); the
  // store's synchronised rows (path -> MD5 or "").
  std::map<std::string, std::string> serviceTree() { return service_->treeOf(uid_); }
  std::map<std::string, std::string> rootTree() { return localTree(root_); }
  std::map<std::string, std::string> storeTree() {
    std::vector<QVDirInfo> folders;
    std::vector<QVFileInfo> files;
    db_->getLocalDirForTargetUser(uid_, true, folders, files);
    std::map<std::string, std::string> out;
    for (const auto& d : folders) {
      if (d.dirSyncState == 0) out["/" + d.dirAbsPath.substr(root_.size())] = "";
    }
    for (const auto& f : files) {
      if (f.fileSyncState == 0) out["/" + f.fileAbsPath.substr(root_.size())] = f.fileMD5;
    }
    return out;
  }
  // Local tree without conflict copies (and what lies below them).
  std::map<std::string, std::string> rootTreeWithoutConflicts() {
    auto tree = rootTree();
    std::erase_if(tree, [](const auto& e) { return e.first.find("(冲突") != std::string::npos; });
    return tree;
  }
  void expectInSync() {
    const auto svc = serviceTree();
    EXPECT_EQ(rootTreeWithoutConflicts(), svc);
    EXPECT_EQ(storeTree(), svc);
  }

  size_t countOf(const std::string& command) const {
    size_t n = 0;
    for (const auto& r : service_->requests()) n += r.command() == command ? 1 : 0;
    return n;
  }
  size_t countPath(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : service_->requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  std::string base_, root_, outside_;
  // The folder of the store's file when not base_: set before SetUp(), kept
  // by the test (it outlives the store).
  std::string storeDir_;
  int64_t uid_ = 0;
  std::unique_ptr<DBAccessor> db_;
  std::unique_ptr<ManualClock> clock_;
  std::unique_ptr<QVLogger> logger_;
  RecordingSyncHub hub_;
  std::unique_ptr<SyncSourceDataManager> sources_;
  std::unique_ptr<RecordFileHelper> recent_;
  std::unique_ptr<SerialQueue> taskQueue_;
  std::unique_ptr<TransferAssistant> assistant_;
  std::unique_ptr<SyncContext> ctx_;
  PathTransHelper helper_;
  std::vector<TaskPtr> todo_;
  std::vector<TaskPtr> ran_;
  std::map<std::string, std::string> outsideBefore_;
};

}  // namespace vx::testing
