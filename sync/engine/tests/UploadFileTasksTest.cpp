// New and modified file uploads end to end against the local Movari
// service: chunking, announcement, transfer, commit, the store rows, the
// parked retries and the cancel roll-backs; trees compared whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "foundation/records/TextOrder.h"
#include "sync/engine/tests/UploadWorld.h"
#include "sync/tasks/UpAddFileTask.h"
#include "sync/tasks/UpModifyFileTask.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;

std::string bytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

class UploadFileTasksTest : public UploadWorld {
 protected:
  size_t countOf(const std::string& command) const {
    size_t n = 0;
    for (const auto& r : service_->requests()) n += r.command() == command ? 1 : 0;
    return n;
  }
  // The "files"[0] object of the last pre-add request.
  nlohmann::json lastPreAdd() const {
    auto all = service_->requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->command() != "100") continue;
      for (const auto& p : it->parts) {
        if (p.name == "c") {
          auto j = nlohmann::json::parse(p.content, nullptr, false);
          return j.is_object() ? j["files"][0] : nlohmann::json();
        }
      }
    }
    ADD_FAILURE() << "no pre-add";
    return {};
  }
  void expectTreesAgree() {
    EXPECT_EQ(localTree(), serviceTree());
    std::map<std::string, int32_t> synced;
    for (const auto& [p, md5] : serviceTree()) synced[p] = 0;
    EXPECT_EQ(storeTree(), synced);
  }
  std::vector<std::string> recentFiles() const {
    std::vector<std::string> out;
    recent_->loadRecentlyFiles(out);
    return out;
  }
};

TEST_F(UploadFileTasksTest, NewFileOfTwoChunks) {
  const std::string content = bytes(3000000, 1);
  write("big.bin", content);
  ::chmod(path("big.bin").c_str(), 0640);
  service_->clearRequests();
  TaskList tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpAddFileTask}));
  EXPECT_EQ(run(tasks), (std::vector<int32_t>{0}));
  const nlohmann::json pre = lastPreAdd();
  EXPECT_EQ(pre["size"], 3000000);
  EXPECT_EQ(pre["md5"], records::md5Hex(content));
  EXPECT_EQ(pre["fileName"], "big");
  EXPECT_EQ(pre["extension"], "bin");
  EXPECT_EQ(pre["fileAttribute"], 0640);
  ASSERT_EQ(pre["chunks"].size(), 2u);
  EXPECT_EQ(pre["chunks"][0]["md5"], records::md5Hex(content.substr(0, 2097143)));
  EXPECT_EQ(countOf("300"), 2u);
  EXPECT_EQ(countOf("700"), 1u);
  expectTreesAgree();
  auto* add = static_cast<UpAddFileTask*>(tasks[0].get());
  EXPECT_EQ(add->fileInfo().fileID, service_->fileIDAt(userID_, "/big.bin"));
  EXPECT_EQ(recentFiles().front(), path("big.bin"));
  EXPECT_TRUE(analyse().empty());
}

TEST_F(UploadFileTasksTest, EmptyFileHasNoChunks) {
  write("empty.txt", "");
  service_->clearRequests();
  EXPECT_EQ(run(analyse()), (std::vector<int32_t>{0}));
  const nlohmann::json pre = lastPreAdd();
  EXPECT_EQ(pre["md5"], "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_FALSE(pre.contains("chunks"));
  EXPECT_EQ(countOf("300"), 0u);
  expectTreesAgree();
}

TEST_F(UploadFileTasksTest, NewFolderTreeWithAFile) {
  write("d/e/f.txt", "leaf");
  TaskList tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpAddDirTask, kUpAddDirTask, kUpAddFileTask}));
  service_->clearRequests();
  EXPECT_EQ(run(tasks), (std::vector<int32_t>{0, 0, 0}));
  auto reqs = service_->requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.front().command(), "10");
  EXPECT_EQ(reqs.front().form.at("c").find("pid"), std::string::npos);
  expectTreesAgree();
}

TEST_F(UploadFileTasksTest, AppendSendsOnlyChangedChunksAndResaveSendsNothing) {
  std::string content = bytes(3000000, 2);
  write("log.bin", content);
  ASSERT_EQ(syncUp(), 1);
  content += "appended";
  write("log.bin", content);
  service_->clearRequests();
  TaskList tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpModifyFileTask}));
  EXPECT_EQ(run(tasks), (std::vector<int32_t>{0}));
  EXPECT_EQ(countOf("500"), 1u);
  EXPECT_EQ(countOf("300"), 1u);
  EXPECT_EQ(countOf("700"), 1u);
  expectTreesAgree();
  // Saved again with the same bytes: a new time only.
  write("log.bin", content);
  setMtimeMs("log.bin", 1800000000000);
  service_->clearRequests();
  tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpModifyFileTask}));
  EXPECT_EQ(run(tasks), (std::vector<int32_t>{0}));
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_TRUE(analyse().empty());
  expectTreesAgree();
}

TEST_F(UploadFileTasksTest, PermissionBitsReachTheAnnouncementThroughARecordCopy) {
  write("mode.sh", "#!/bin/sh\n");
  ::chmod(path("mode.sh").c_str(), 0750);
  TaskList tasks = analyse();
  ASSERT_EQ(tasks.size(), 1u);
  QVFileInfo copied = tasks[0]->getFileInfo()->copy();
  ASSERT_EQ(copied.fileAttribute, 0u);
  auto task = std::make_shared<UpAddFileTask>(*ctx_, userID_, copied);
  EXPECT_EQ(run({task}), (std::vector<int32_t>{0}));
  EXPECT_EQ(lastPreAdd()["fileAttribute"], 0750);
}

TEST_F(UploadFileTasksTest, OutOfQuotaParksAndCommitsOnceRaised) {
  ASSERT_TRUE(service_->setQuota(userID_, 0, 1024));  // 1 MiB
  write("q.bin", bytes(3000000, 3));
  TaskList tasks = analyse();
  EXPECT_EQ(run(tasks), (std::vector<int32_t>{kQVOutOfQuota}));
  ASSERT_EQ(parked_.size(), 1u);
  EXPECT_EQ(parked_[0]->getTodoTaskDescription(), "无法上传文件“q.bin”：Movari账户空间不足");
  // Still short: stays parked.
  EXPECT_EQ(runOne(parked_[0], true), kQVOutOfQuota);
  ASSERT_TRUE(service_->setQuota(userID_, 0, 1024 * 1024));
  const int32_t retry = runOne(parked_[0], true);
  // Announced before the stop: unsent chunks go first, then the commit.
  // Refused at the announcement: dropped, and the next scan uploads it.
  EXPECT_TRUE(retry == 0 || retry == kQVTaskCancelled) << retry;
  EXPECT_EQ(syncUp(), retry == 0 ? 0 : 1);
  expectTreesAgree();
}

// Announced, then stopped by the quota at a chunk: the parked retry sends
// exactly the chunks that did not arrive, then commits; the task is not
// dropped and nothing is left for the next scan.
TEST_F(UploadFileTasksTest, ParkedUploadRetrySendsTheUnsentChunksThenCommits) {
  const std::string content = bytes(1000000, 8);  // one chunk, refused by the quota
  write("c.bin", content);
  movari::local::Fault quota;
  quota.command = "300";
  quota.headers = {{"e", "-80"}};
  quota.times = 1;
  service_->addFault(quota);
  TaskList tasks = analyse();
  EXPECT_EQ(run(tasks), (std::vector<int32_t>{kQVOutOfQuota}));
  ASSERT_EQ(parked_.size(), 1u);
  const QVFileInfo* info = parked_[0]->getFileInfo();
  ASSERT_NE(info, nullptr);
  std::vector<ChunkStatus> rows;
  (void)db_->getFileProgress(info->fileID, info->fileVersion, rows);
  ASSERT_EQ(rows.size(), 1u);
  size_t unsent = 0;
  for (const auto& c : rows) unsent += c.status == 1;
  ASSERT_EQ(unsent, 1u);

  service_->clearRequests();
  EXPECT_EQ(runOne(parked_[0], true), 0);
  size_t sent = 0, commits = 0;
  for (const auto& r : service_->requests()) {
    sent += r.command() == "300";
    commits += r.command() == "700";
  }
  EXPECT_EQ(sent, unsent);
  EXPECT_EQ(commits, 1u);
  EXPECT_EQ(serviceTree().at("/c.bin"), records::md5Hex(content));
  EXPECT_EQ(syncUp(), 0);
  expectTreesAgree();
}

// A modified file's parked retry asks for room for its growth only, where a
// new file's asks for its whole size.
TEST_F(UploadFileTasksTest, ParkedModifiedFileNeedsRoomOnlyForItsGrowth) {
  write("g.bin", bytes(600000, 6));
  ASSERT_EQ(syncUp(), 1);
  ASSERT_TRUE(service_->setQuota(userID_, 0, 100));  // 100 KB free
  write("g.bin", bytes(900000, 7));                  // about 293 KB more
  TaskList tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpModifyFileTask}));
  EXPECT_EQ(run(tasks), (std::vector<int32_t>{kQVOutOfQuota}));
  ASSERT_EQ(parked_.size(), 1u);
  EXPECT_EQ(parked_[0]->getTodoTaskDescription(), "无法上传文件“g.bin”：Movari账户空间不足");
  EXPECT_EQ(runOne(parked_[0], true), kQVOutOfQuota);
  // Room for the growth, not for the whole new content: the retry goes on.
  ASSERT_TRUE(service_->setQuota(userID_, 0, 500));
  const int32_t retry = runOne(parked_[0], true);
  EXPECT_TRUE(retry == 0 || retry == kQVTaskCancelled) << retry;
  EXPECT_EQ(syncUp(), retry == 0 ? 0 : 1);
  EXPECT_EQ(serviceTree().at("/g.bin"), records::md5Hex(bytes(900000, 7)));
  expectTreesAgree();
}

TEST_F(UploadFileTasksTest, FileEditedDuringItsUploadIsDiscardedAndUploadedLater) {
  write("live.bin", bytes(3000000, 4));
  movari::local::Fault slow;
  slow.command = "300";
  slow.delayMs = 800;
  slow.handleFirst = true;
  slow.times = 1;
  service_->addFault(slow);
  TaskList tasks = analyse();
  // The edit lands while the service holds the first chunk: after the
  // file was read for its plan, before the next chunk is admitted.
  std::thread editor([this] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (countOf("300") == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    write("live.bin", bytes(3000001, 5));
  });
  const std::vector<int32_t> codes = run(tasks);
  editor.join();
  EXPECT_EQ(codes, (std::vector<int32_t>{kQVTaskCancelled}));
  EXPECT_EQ(countOf("710"), 1u);
  EXPECT_EQ(countOf("700"), 0u);
  EXPECT_TRUE(storeTree().empty());
  EXPECT_EQ(syncUp(), 1);
  expectTreesAgree();
}

TEST_F(UploadFileTasksTest, CancelDiscardsOnlyAnAnnouncedVersion) {
  write("v.txt", "one");
  ASSERT_EQ(syncUp(), 1);
  write("v.txt", "two!");
  TaskList tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpModifyFileTask}));
  queue(tasks);
  service_->clearRequests();
  // Cancelled before the service announced a new version: the committed
  // one is left alone.
  tasks[0]->onCancel();
  EXPECT_EQ(countOf("710"), 0u);
  EXPECT_EQ(storeTree().at("/v.txt"), 0);
  EXPECT_EQ(serviceTree().at("/v.txt"), records::md5Hex("one"));
}

// An edit that keeps the size, whose upload the service turns down at the
// commit: the row goes back to the synchronised version, and the next scan
// must still see the edit (the row must not take the edit's time).
TEST_F(UploadFileTasksTest, SameSizeEditWhoseUploadIsCancelledIsSeenByTheNextScan) {
  write("same.txt", "one!");
  ASSERT_EQ(syncUp(), 1);
  write("same.txt", "two!");
  setMtimeMs("same.txt", 1800000000000);
  movari::local::Fault refuse;
  refuse.command = "700";
  refuse.headers = {{"e", "-500"}};
  refuse.times = 1;
  service_->addFault(refuse);
  TaskList tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpModifyFileTask}));
  EXPECT_EQ(run(tasks), (std::vector<int32_t>{kQVHeaderError500}));
  EXPECT_EQ(serviceTree().at("/same.txt"), records::md5Hex("one!"));
  EXPECT_EQ(typesOf(analyse()), (std::vector<int>{kUpModifyFileTask}));
  EXPECT_EQ(syncUp(), 1);
  EXPECT_EQ(serviceTree().at("/same.txt"), records::md5Hex("two!"));
  expectTreesAgree();
}

// The service refuses a folder's creation and a file's announcement as a
// name taken there: each task's parked retry asks again (the processor
// holds the back-off) instead of dropping the task for the next scan to
// queue afresh; a folder gone meanwhile is dropped with its row.
TEST_F(UploadFileTasksTest, RefusedCreationsAreAskedAgainByTheParkedRetry) {
  write("n.txt", "n");
  fs::create_directories(root_ + "d");
  fs::create_directories(root_ + "gone");
  for (const char* command : {"10", "100"}) {
    movari::local::Fault refuse;
    refuse.command = command;
    refuse.headers = {{"e", "-600"}};
    refuse.times = command == std::string("10") ? 2 : 1;
    service_->addFault(refuse);
  }
  TaskList tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpAddDirTask, kUpAddDirTask, kUpAddFileTask}));
  EXPECT_EQ(run(tasks), (std::vector<int32_t>{-81, -81, -81}));
  for (const auto& t : tasks) EXPECT_TRUE(t->hasParkedRetry());
  tasks[0]->setTodoReason(-81);
  EXPECT_EQ(tasks[0]->getTodoTaskDescription(), "无法同步“d”：文件（夹）已存在");
  fs::remove(root_ + "gone");
  EXPECT_EQ(runOne(tasks[0], true), 0);
  EXPECT_EQ(runOne(tasks[1], true), kQVTaskCancelled);
  EXPECT_EQ(runOne(tasks[2], true), 0);
  EXPECT_EQ(syncUp(), 0);  // nothing left for a scan
  expectTreesAgree();
}

TEST_F(UploadFileTasksTest, StoreUpdateThatDidNotTakeAfterCommitIsReported) {
  write("s.txt", "one");
  ASSERT_EQ(syncUp(), 1);
  write("s.txt", "changed");
  TaskList tasks = analyse();
  ASSERT_EQ(tasks.size(), 1u);
  queue(tasks);
  // The row moves away under the task (as a failed statement would leave
  // it unchanged from the task's view).
  db_->inDatabase([&](SqlConnection& c) {
    db_->updateDB(c, "update nd_files set abs_path = ? where abs_path = ?",
                  {path("elsewhere.txt"), path("s.txt")});
  });
  EXPECT_EQ(runOne(tasks[0]), kQVDBUpdateFailed);
}

}  // namespace
}  // namespace vx::testing
