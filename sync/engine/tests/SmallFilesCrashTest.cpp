// The engine test program killed with SIGKILL in a run of small files,
// then started again on the same store.
//
// Uploads waiting for their commits: every file ends on the service once
// with its content, no chunk the store had marked done is sent again, and
// the trees agree with no transfer left behind.
//
// A download just put in place, whose row had not reached the store's
// file yet, then changed by another device (and the user) while the
// program was dead: the program's own copy simply follows the other device
// (no conflict copy, nothing uploaded again); only a user's edit is kept,
// as a conflict copy.
#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

TEST_F(CrashWorld, KilledWhileSeveralSmallUploadsWaitForTheirCommits) {
  constexpr int kFiles = 8;
  std::map<std::string, std::string> md5s;
  const size_t logBefore = service_->requests().size();
  // Every commit waits on the service long enough for the kill to land.
  addDelay("700", 60000, -1);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "small" + std::to_string(i) + ".txt";
    const std::string content = randomBytes(4000 + i, 50 + i);
    writeFile(root_ + name, content);
    md5s["/" + name] = MD5String(content);
  }
  startHarness();
  // Several commits on the way at once: the uploads overlap.
  auto commits = [&] {
    size_t n = 0;
    auto log = service_->requests();
    for (size_t i = logBefore; i < log.size(); ++i) {
      n += log[i].command() == "700" && log[i].form.count("c") &&
           log[i].form.at("c").find("updateVersion") != std::string::npos;
    }
    return n;
  };
  ASSERT_TRUE(poll([&] { return commits() >= 3; })) << "commits seen: " << commits();
  harness_->kill9();
  const std::set<int64_t> done = transferChunks(true);
  service_->clearFaults();
  const size_t logAtKill = quietLogSize();

  startHarness();
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_) == md5s; }));
  for (int64_t id : chunkRequests("300", logAtKill))
    EXPECT_FALSE(done.count(id)) << "chunk " << id << " was done and sent again";
  cleanRestart();
  expectNoTransferLeft();
  expectTreesAgree();
}

// Each round: two small files come from the service; the chunk list of
// the second is held, so the program dies with the first in place and its
// row not yet in the store's file. Then, while it is dead, another device
// and possibly the user change that file.
TEST_F(CrashWorld, KilledRightAfterASmallDownloadWasPlacedItFollowsTheOtherDevice) {
  enum class Meanwhile { OtherDeviceEdits, OtherDeviceDeletes, UserAndOtherDeviceEdit };
  const std::string userEdit = "the user's own edit, made after the download";
  std::map<std::string, std::string> expected;
  int batch = 0;
  std::string userEditBatch;
  for (Meanwhile meanwhile : {Meanwhile::OtherDeviceEdits, Meanwhile::OtherDeviceDeletes,
                              Meanwhile::UserAndOtherDeviceEdit}) {
    std::string placed;
    // The kill has to land after the first file is in place and before its
    // row reaches the store's file. On a busy machine the row may get there
    // first; such a batch is simply synced like any other, and a new batch
    // tries again.
    for (int attempt = 0;; ++attempt) {
      SCOPED_TRACE("batch " + std::to_string(batch));
      ASSERT_LT(attempt, 8) << "the kill never landed between placing a file and recording it";
      movari::local::Fault hold;
      hold.path = "/api/file/info";
      holdAllBut(hold, 1);
      const size_t logBefore = service_->requests().size();
      std::vector<std::string> names;
      for (const char* n : {"a", "b"}) {
        const std::string name = "/r" + std::to_string(batch) + n + ".txt";
        const std::string content = randomBytes(300 + batch, 90 + batch);
        ASSERT_NE(service_->putFileAt(uid_, name, content), 0);
        expected[name] = MD5String(content);
        names.push_back(name);
      }
      ++batch;
      if (!harness_->running()) startHarness();
      placed.clear();
      ASSERT_TRUE(poll([&] {
        auto l = localRoot();
        for (const auto& name : names) {
          if (l.count(name) && l[name] == expected[name]) placed = name;
        }
        return !placed.empty();
      })) << requestLines(logBefore);
      harness_->kill9();
      service_->clearFaults();
      // The case at stake: the file is in place, its row still says
      // "downloading".
      if (harness_->queryOne("select status from nd_files where abs_path = '" + root_ +
                             placed.substr(1) + "'") == 2)
        break;
    }
    SCOPED_TRACE("placed " + placed);

    const std::string newer = "the other device's version of " + placed;
    switch (meanwhile) {
      case Meanwhile::OtherDeviceEdits:
        ASSERT_NE(service_->putFileAt(uid_, placed, newer), 0);
        expected[placed] = MD5String(newer);
        break;
      case Meanwhile::OtherDeviceDeletes:
        ASSERT_TRUE(service_->removeAt(uid_, placed));
        expected.erase(placed);
        break;
      case Meanwhile::UserAndOtherDeviceEdit:
        ASSERT_NE(service_->putFileAt(uid_, placed, newer), 0);
        expected[placed] = MD5String(newer);
        writeFile(root_ + placed.substr(1), userEdit);
        userEditBatch = placed.substr(0, placed.size() - 5);
        break;
    }
    startHarness();
    // What is expected, and for the user's edit one conflict copy.
    const size_t copies = meanwhile == Meanwhile::UserAndOtherDeviceEdit ? 1 : 0;
    auto settled = [&] {
      auto t = service_->treeOf(uid_);
      size_t conflicts = 0;
      for (auto it = t.begin(); it != t.end();) {
        const bool conflict = it->first.find("(冲突") != std::string::npos;
        conflicts += conflict ? 1 : 0;
        it = conflict ? t.erase(it) : std::next(it);
      }
      return t == expected && conflicts == copies && localRoot() == service_->treeOf(uid_);
    };
    ASSERT_TRUE(waitSettled(settled)) << "local:\n"
                                      << ::testing::PrintToString(localRoot()) << "\nservice:\n"
                                      << ::testing::PrintToString(service_->treeOf(uid_));
  }
  // The one conflict copy holds the user's edit, beside its file.
  size_t copies = 0;
  for (const auto& [name, md5] : localRoot()) {
    if (name.find("(冲突") == std::string::npos) continue;
    ++copies;
    EXPECT_EQ(md5, MD5String(userEdit)) << name;
    EXPECT_TRUE(name.starts_with(userEditBatch)) << name;
  }
  EXPECT_EQ(copies, 1u);
  cleanRestart();
  expectNoTransferLeft();
  expectTreesAgree();
}

// What a kill leaves between putting a changed file's new version in place
// and recording it: the file holds the new version, its row still says
// "downloading" that version (with the version's chunk rows). Meanwhile
// the other device writes a third version: it replaces the file, and
// nothing takes the program's own copy of the second one for a user's edit.
TEST_F(CrashWorld, AChangedFilePlacedBeforeItsRowWasWrittenFollowsTheOtherDevice) {
  startSyncedWith({{"f.txt", "the first version"}}, "/f.txt");
  ASSERT_EQ(harness_->stop(), 0);
  const int64_t id = service_->fileIDAt(uid_, "/f.txt");
  const int64_t synced =
      harness_->queryOne("select version from nd_files where file_id = " + std::to_string(id));
  const std::string second = "the second version, in place before the kill";
  ASSERT_EQ(service_->putFileAt(uid_, "/f.txt", second), id);
  ASSERT_EQ(service_->fileContent(uid_, id, synced + 1), second);
  writeFile(root_ + "f.txt", second);
  const std::string ids = std::to_string(id) + ", " + std::to_string(synced + 1);
  ASSERT_TRUE(harness_->writeStore(
      "update nd_files set status = 3 where file_id = " + std::to_string(id) +
      "; insert into nd_files_parts (chunk_seq, chunk_id, pioneer_chunk_id, succeeding_chunk_id, "
      "file_id, version, offset, size, status, check_sum, chunk_md5, user_id, target_user_id) "
      "values (0, 1, -1, -1, " +
      ids + ", 0, " + std::to_string(second.size()) + ", 0, 0, '" + MD5String(second) + "', " +
      std::to_string(uid_) + ", " + std::to_string(uid_) + ")"));
  const std::string third = "the third version, from the other device";
  ASSERT_NE(service_->putFileAt(uid_, "/f.txt", third), 0);

  startHarness();
  const std::map<std::string, std::string> expected = {{"/f.txt", MD5String(third)}};
  ASSERT_TRUE(waitSettled([&] {
    return service_->treeOf(uid_) == expected && localRoot() == expected;
  })) << "local:\n"
      << ::testing::PrintToString(localRoot()) << "\nservice:\n"
      << ::testing::PrintToString(service_->treeOf(uid_));
  cleanRestart();
  expectNoTransferLeft();
  expectTreesAgree();
}

}  // namespace
}  // namespace vx::testing
