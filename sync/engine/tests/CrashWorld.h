// A world for tests that run the engine test program as a child process:
// the local Movari service in-process (one account), a root, a home folder
// holding the child's store and a sentinel folder outside the root, all in
// a temp folder (see SyncFolderWorld.h). Compares the three trees once the
// child is stopped: the local folder (cache folder left out), the service's
// tree with MD5s and the store's synchronised rows with their MD5s.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"
#include "foundation/store/DBAccessor.h"
#include "sync/engine/tests/HarnessChild.h"
#include "sync/engine/tests/SyncFolderWorld.h"

namespace vx::testing {

class CrashWorld : public SyncFolderWorld {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    service_->setPushHoldTime(3000);  // polls held longer than a quick reply
    uid_ = service_->addAccount("dora", "pw-dora");
    ASSERT_NE(uid_, 0);
    ASSERT_NO_FATAL_FAILURE(makeFolders("/tmp/vx-crash-XXXXXX"));
    outsideBefore_ = localTree(base_ + "/outside", "");
    // The child trusts the service's authority through a copy in the temp
    // folder: the service keeps its own files private to this process's
    // user, which an unprivileged child is not.
    auto env = service_->environment();
    if (auto ca = env.find("MOVARI_CA_FILE"); ca != env.end() && fs::exists(ca->second)) {
      fs::copy_file(ca->second, base_ + "/ca.pem");
      ca->second = base_ + "/ca.pem";
    }
    harness_ = std::make_unique<HarnessChild>(env, "dora", "pw-dora", root_, home_);
  }
  void TearDown() override {
    harness_.reset();
    if (!base_.empty()) {
      EXPECT_EQ(localTree(base_ + "/outside", ""), outsideBefore_);
      if (HasFailure()) {
        std::cerr << "child's error output:\n" << readFile(home_ + "/harness-stderr.txt");
        printLogTails();
      }
    }
    SyncFolderWorld::TearDown();
  }

  // The store's file and chunk rows as text, for a failed test's report.
  std::string fileRows() {
    std::string out;
    for (const auto& r : harness_->queryText(
             "select abs_path, file_id, version, status from nd_files union all select 'chunk', "
             "file_id, version, status from nd_files_parts")) {
      for (const auto& c : r) out += c + " ";
      out += "\n";
    }
    return out;
  }

  // What the child logs when its push channel listens again after a gap (a
  // failed poll, a new session): the engine then looks at every space once.
  static constexpr const char* kGapLine = "listens again after a gap";

  // The child's log files: each one's name and text.
  std::vector<std::pair<std::string, std::string>> childLogs() {
    std::vector<std::pair<std::string, std::string>> logs;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(home_ + "/.movari/Logs", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->is_regular_file(ec)) {
        logs.emplace_back(it->path().filename().string(), readFile(it->path().string()));
      }
    }
    return logs;
  }

  // How many lines of the child's log files hold `text` and were logged at
  // `from` or later (lines begin with the local time, "2026-12-16
  // 21:12:58.395", so the stamps compare as text).
  size_t childLogLinesSince(const std::string& text, std::chrono::system_clock::time_point from) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(from);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(from.time_since_epoch()).count() %
        1000;
    char fromText[40];
    std::snprintf(fromText, sizeof fromText, "%s.%03lld", stamp, static_cast<long long>(ms));
    size_t n = 0;
    for (const auto& entry : childLogs()) {
      std::istringstream log(entry.second);
      for (std::string line; std::getline(log, line);) {
        n += line.find(text) != std::string::npos && line.compare(0, 23, fromText) >= 0;
      }
    }
    return n;
  }

  // The last lines of the child's log files, for a failed test's report.
  void printLogTails() {
    for (const auto& [name, text] : childLogs()) {
      size_t from = text.size();
      for (int lines = 0; from > 0 && lines < 200; lines += text[--from] == '\n' ? 1 : 0) {
      }
      std::cerr << "child's log " << name << " (last lines):\n" << text.substr(from) << "\n";
    }
  }

  // Later starts run the child as the unprivileged test user, who is
  // handed the whole temp folder (root, home, the folder outside) at each
  // start, so whatever the test wrote meanwhile is that user's too.
  void runUnprivileged() {
    unprivileged_ = true;
    harness_->setUnprivileged(true);
  }
  // Hands `path` (and everything below) to the child's user when the child
  // runs unprivileged; for what a test writes while the child runs.
  void handOver(const std::string& path) {
    if (unprivileged_) {
      ASSERT_TRUE(handToUnprivilegedUser(path)) << path;
    }
  }

  // Starts the child and waits for its "ready" line.
  void startHarness() {
    handOver(base_);
    ASSERT_TRUE(harness_->start());
    ASSERT_TRUE(harness_->waitLines([](const std::vector<std::string>& l) {
      for (const auto& x : l)
        if (x.starts_with("ready ")) return true;
      return false;
    })) << "the child did not come up";
  }
  // Seeds the root with `files`, starts the child and waits until `synced`
  // holds and the engine finished after it; a fatal failure when it does not.
  void startSyncedWith(const std::vector<std::pair<std::string, std::string>>& files,
                       const std::function<bool()>& synced) {
    writeFiles(files);
    startHarness();
    ASSERT_TRUE(waitSettled(synced)) << requestLines(0);
  }
  // The same, synced once the service holds `onService` ("/a/b.txt").
  void startSyncedWith(const std::vector<std::pair<std::string, std::string>>& files,
                       const std::string& onService) {
    startSyncedWith(files, [&] { return service_->treeOf(uid_).count(onService) == 1; });
  }
  // Waits until `done` holds, then for a "hub finish" printed after that.
  bool waitSettled(const std::function<bool()>& done,
                   std::chrono::seconds timeout = std::chrono::seconds(90)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until || !harness_->running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return harness_->waitLineAfter(harness_->lineCount(), "hub finish",
                                   std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
  }
  // Waits for `done` (polled) at most `timeout`.
  static bool poll(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The first `passing` requests `hold` selects go through at once; every
  // later one is held for a minute and then answered 503 without being
  // handled, so a program killed meanwhile leaves nothing of it behind on
  // the service.
  void holdAllBut(movari::local::Fault hold, int passing) {
    hold.times = passing;
    service_->addFault(hold);
    hold.delayMs = 60000;
    hold.status = 503;
    hold.times = -1;
    service_->addFault(hold);
  }

  // The chunk identifiers named by the chunk requests (`command` 300 sends,
  // 1200 receives) logged from position `from` on.
  // Only the requests logged before `to`, and answered with `status` when
  // it is not 0.
  std::vector<int64_t> chunkRequests(const std::string& command, size_t from = 0,
                                     size_t to = SIZE_MAX, int status = 0) {
    std::vector<int64_t> out;
    auto log = service_->requests();
    for (size_t i = from; i < log.size() && i < to; ++i) {
      if (log[i].command() != command || (status != 0 && log[i].status != status)) continue;
      auto it = log[i].form.find("c");
      if (it == log[i].form.end()) continue;
      auto j = nlohmann::json::parse(it->second, nullptr, false);
      if (j.is_discarded()) continue;
      for (const auto& f : j.value("files", nlohmann::json::array()))
        for (const auto& c : f.value("chunks", nlohmann::json::array()))
          out.push_back(c.value("id", int64_t{0}));
    }
    return out;
  }

  // Chunk rows of the transfer in progress (file row in a transfer state):
  // all of them, and those marked done.
  std::set<int64_t> transferChunks(bool doneOnly) {
    std::string sql =
        "select p.chunk_id from nd_files_parts p join nd_files f on p.file_id = f.file_id "
        "where f.status between 1 and 4 and (f.status in (1, 2) or p.version != f.version)";
    if (doneOnly) sql += " and p.status = 0";
    std::set<int64_t> out;
    for (const auto& r : harness_->query(sql)) out.insert(r[0]);
    return out;
  }

  // The store's synchronised rows: folders mapped to "", files to their
  // MD5, paths relative to the root ("/a/", "/a/b.txt"). Read once the
  // child has stopped.
  std::map<std::string, std::string> storeTree() {
    DBAccessor db(harness_->storePath());
    EXPECT_EQ(db.initDB([] {}), kQVSuccess);
    db.initWithUserID(uid_, root_);
    std::vector<QVDirInfo> folders;
    std::vector<QVFileInfo> files;
    db.getLocalDirForTargetUser(uid_, true, folders, files);
    std::map<std::string, std::string> out;
    for (const auto& d : folders) out[d.dirAbsPath.substr(root_.size() - 1)] = "";
    for (const auto& f : files) {
      EXPECT_EQ(f.fileSyncState, 0) << f.fileAbsPath;
      out[f.fileAbsPath.substr(root_.size() - 1)] = f.fileMD5;
    }
    return out;
  }
  // The local folder (team spaces left out). The engine may change it
  // while it is read: a walk that loses an entry is made again.
  std::map<std::string, std::string> localRoot() {
    std::map<std::string, std::string> l;
    for (int i = 0; i < 20; ++i) {
      try {
        l = localTree(root_);
        break;
      } catch (const fs::filesystem_error&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    for (auto it = l.begin(); it != l.end();) {
      it = it->first.starts_with("/" + std::string(kLocalGroupRootDir) + "/") ? l.erase(it)
                                                                              : std::next(it);
    }
    return l;
  }
  // Local folder, service and store agree (the child has stopped).
  void expectTreesAgree() {
    auto l = localRoot();
    EXPECT_EQ(l, service_->treeOf(uid_));
    EXPECT_EQ(l, storeTree());
  }
  // Nothing left of any transfer: no chunk row still to move, no row in a transfer
  // state, no file in the cache folder (dated deleted-file folders aside).
  void expectNoTransferLeft() {
    EXPECT_EQ(harness_->queryOne("select count(*) from nd_files_parts where status != 0"), 0);
    EXPECT_EQ(harness_->queryOne("select count(*) from nd_files where status != 0"), 0);
    std::string cache = root_ + ".movari.cache";
    if (fs::exists(cache)) {
      for (const auto& e : fs::directory_iterator(cache))
        EXPECT_TRUE(e.is_directory()) << "stray cache file " << e.path();
    }
  }
  // Stops the child, starts it once more (nothing to resume: the cache is
  // cleared), lets it settle and stops it again.
  void cleanRestart() {
    ASSERT_EQ(harness_->stop(), 0);
    startHarness();
    ASSERT_TRUE(harness_->waitLine("hub finish"));
    ASSERT_EQ(harness_->stop(), 0);
  }

  // The size of the request log once no request came in for 300 ms: a
  // request a killed program had sent is logged only once its body arrived.
  size_t quietLogSize() {
    size_t n = service_->requests().size();
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      size_t m = service_->requests().size();
      if (m == n) break;
      n = m;
    }
    return n;
  }

  // The requests logged from `from` on, one line each (debugging aid).
  std::string requestLines(size_t from) {
    std::string out;
    auto log = service_->requests();
    for (size_t i = from; i < log.size(); ++i) {
      auto c = log[i].form.count("c") ? log[i].form.at("c").substr(0, 160) : std::string();
      out += std::to_string(i) + " " + log[i].path + " t=" + log[i].command() + " " +
             std::to_string(log[i].status) + " " + c + "\n";
    }
    return out;
  }

  int64_t uid_ = 0;
  bool unprivileged_ = false;
  std::map<std::string, std::string> outsideBefore_;
  std::unique_ptr<HarnessChild> harness_;
};

}  // namespace vx::testing
