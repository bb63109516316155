// The engine test program killed with SIGKILL in the middle of a transfer
// and started again on the same store: the transfer continues from the
// chunk rows, no chunk the store had marked done moves again, the file ends
// byte-identical, and afterwards the local folder, the service and the
// store agree with nothing left in the cache folder or the chunk rows.
#include "foundation/base/FileDigest.h"
#include "sync/engine/TaskProcessor.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

enum class Kind { NewUpload, ModifiedUpload, NewDownload, ModifiedDownload };

struct KillCase {
  const char* name;
  Kind kind;
  // The content changes while the program is dead (locally for uploads, on
  // the service for downloads): the transfer starts over.
  bool changedMeanwhile = false;
};

class CrashResume : public CrashWorld, public ::testing::WithParamInterface<KillCase> {};

// Three full chunks and a tail.
const std::string& bigContent() {
  static const std::string s = randomBytes(3 * kChunkLength + 1000, 7);
  return s;
}

TEST_P(CrashResume, KilledDuringATransferContinuesFromTheChunkRows) {
  const KillCase c = GetParam();
  const bool upload = c.kind == Kind::NewUpload || c.kind == Kind::ModifiedUpload;
  const bool modified = c.kind == Kind::ModifiedUpload || c.kind == Kind::ModifiedDownload;
  const std::string command = upload ? "300" : "1200";
  const std::string path = root_ + "big.bin";
  auto serviceMD5 = [&] {
    auto t = service_->treeOf(uid_);
    return t.count("/big.bin") ? t["/big.bin"] : std::string();
  };
  auto localMD5 = [&] { return fileMD5(path).value_or(""); };

  // A synchronised first version for the modified cases.
  if (modified) {
    if (upload)
      writeFile(path, "first version");
    else
      ASSERT_NE(service_->putFileAt(uid_, "/big.bin", "first version"), 0);
    startHarness();
    ASSERT_TRUE(waitSettled([&] {
      return serviceMD5() == MD5String("first version") && localMD5() == MD5String("first version");
    }));
  }
  // Two chunks move at once, every later one waits long enough for the
  // kill to land while it is on the way, also when a loaded machine stalls
  // the test for seconds (the wait ends with the service).
  addDelay(command, 0, 2);
  addDelay(command, 20000, -1);
  if (upload)
    writeFile(path, bigContent());
  else
    ASSERT_NE(service_->putFileAt(uid_, "/big.bin", bigContent()), 0);
  if (!modified) startHarness();

  ASSERT_TRUE(poll([&] { return !transferChunks(true).empty(); }))
      << "no chunk was recorded as done";
  harness_->kill9();
  const std::set<int64_t> all = transferChunks(false);
  const std::set<int64_t> done = transferChunks(true);
  ASSERT_EQ(all.size(), 4u) << "done before the kill: " << done.size() << "; file rows:\n"
                            << fileRows();
  ASSERT_LT(done.size(), all.size());
  const size_t logAtKill = quietLogSize();
  service_->clearFaults();
  // A held chunk the killed program had sent whole may still be taken by the
  // service once its hold ends: it moved, but the program never learnt so.
  const size_t logAtRestart = quietLogSize();
  const std::vector<int64_t> lateList = chunkRequests(command, logAtKill, logAtRestart, 200);
  const std::set<int64_t> late(lateList.begin(), lateList.end());

  std::string expected = bigContent();
  if (c.changedMeanwhile) {
    expected = randomBytes(3 * kChunkLength + 5, 11);
    if (upload)
      writeFile(path, expected);
    else
      ASSERT_NE(service_->putFileAt(uid_, "/big.bin", expected), 0);
  }
  startHarness();
  ASSERT_TRUE(waitSettled(
      [&] { return serviceMD5() == MD5String(expected) && localMD5() == MD5String(expected); }));
  EXPECT_EQ(readFile(path), expected);

  std::vector<int64_t> again = chunkRequests(command, logAtRestart);
  std::multiset<int64_t> seen(again.begin(), again.end());
  for (int64_t id : again)
    EXPECT_EQ(seen.count(id), 1u) << "chunk " << id << " moved twice\n" << requestLines(logAtKill);
  if (!c.changedMeanwhile) {
    for (int64_t id : again) {
      EXPECT_TRUE(all.count(id)) << "chunk " << id;
      EXPECT_FALSE(done.count(id)) << "chunk " << id << " was done before the kill";
    }
    // Every chunk not done at the kill moved: after the restart, or late
    // from the killed program's last requests.
    std::set<int64_t> moved(again.begin(), again.end());
    moved.insert(late.begin(), late.end());
    std::set<int64_t> notDone;
    for (int64_t id : all) {
      if (!done.count(id)) notDone.insert(id);
    }
    EXPECT_EQ(moved, notDone) << requestLines(logAtKill);
  } else {
    EXPECT_EQ(again.size(), 4u);  // the new content, from the start
  }
  ASSERT_LT(service_->requests().size(), 1000u) << "the request log rolled over";

  // An abandoned transfer may leave a cache file behind until the next
  // start with nothing to resume; otherwise nothing is left already.
  if (c.changedMeanwhile)
    cleanRestart();
  else
    ASSERT_EQ(harness_->stop(), 0);
  expectNoTransferLeft();
  expectTreesAgree();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CrashResume,
    ::testing::Values(KillCase{"NewUpload", Kind::NewUpload},
                      KillCase{"ModifiedUpload", Kind::ModifiedUpload},
                      KillCase{"NewDownload", Kind::NewDownload},
                      KillCase{"ModifiedDownload", Kind::ModifiedDownload},
                      KillCase{"NewUploadEditedMeanwhile", Kind::NewUpload, true},
                      KillCase{"ModifiedUploadEditedMeanwhile", Kind::ModifiedUpload, true},
                      KillCase{"NewDownloadChangedMeanwhile", Kind::NewDownload, true},
                      KillCase{"ModifiedDownloadChangedMeanwhile", Kind::ModifiedDownload, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Killed while the commit of a new upload is on its way: once before the
// service saw it, once after the service committed it but before the
// answer reached the program. The restart sends no chunk again and the
// service ends up with one file holding the content.
TEST_F(CrashWorld, KilledAroundTheCommitOfAnUpload) {
  for (bool committedWhileDead : {false, true}) {
    SCOPED_TRACE(committedWhileDead ? "committed while dead" : "commit never seen");
    const std::string name = committedWhileDead ? "second.bin" : "first.bin";
    const std::string content = randomBytes(3 * kChunkLength + 17, committedWhileDead ? 3 : 2);
    const size_t logBefore = service_->requests().size();
    // Long enough that the commit is still held when the program dies; the
    // service handles it afterwards only in the second round.
    addDelay("700", committedWhileDead ? 300 : 60000, 1);
    writeFile(root_ + name, content);
    if (!harness_->running()) startHarness();
    size_t commitAt = 0;
    ASSERT_TRUE(poll([&] {
      auto log = service_->requests();
      for (size_t i = logBefore; i < log.size(); ++i) {
        if (log[i].command() == "700" && log[i].form.count("c") &&
            log[i].form.at("c").find("updateVersion") != std::string::npos) {
          commitAt = i;
          return true;
        }
      }
      return false;
    })) << "no commit";
    harness_->kill9();
    EXPECT_EQ(transferChunks(true), transferChunks(false)) << "every chunk was done";
    if (committedWhileDead) {
      ASSERT_TRUE(poll([&] { return service_->treeOf(uid_).count("/" + name) > 0; }));
    } else {
      EXPECT_EQ(service_->treeOf(uid_).count("/" + name), 0u);
    }
    service_->clearFaults();
    const size_t logAtKill = quietLogSize();
    startHarness();
    ASSERT_TRUE(waitSettled([&] {
      auto t = service_->treeOf(uid_);
      return t.count("/" + name) && t["/" + name] == MD5String(content);
    }));
    EXPECT_TRUE(chunkRequests("300", logAtKill).empty()) << "a chunk was sent again";
    EXPECT_GT(commitAt, 0u);
  }
  // One file per name on the service, nothing else.
  auto t = service_->treeOf(uid_);
  EXPECT_EQ(t.size(), 2u);
  cleanRestart();
  expectNoTransferLeft();
  expectTreesAgree();
}

// A run of small files, killed while its first files are done and the rest
// wait on the service: the finished files' closing store writes had not all
// reached the file yet. The restart redoes only that much: those uploads
// are committed again (no chunk is sent again, nothing is announced twice),
// at most as many as run side by side; the downloaded files already in
// place are adopted (not fetched again).
TEST_F(CrashWorld, KilledDuringARunOfSmallFilesRedoesAtMostWhatRanSideBySide) {
  constexpr int kFiles = 8;
  constexpr int kBeforeKill = 4;
  for (bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "uploads" : "downloads");
    const std::string prefix = upload ? "/up" : "/down";
    // The first call for the file after the first kBeforeKill (its
    // announcement, its chunk list) is held until the program is gone: it
    // dies with kBeforeKill files done.
    movari::local::Fault hold;
    if (upload) {
      hold.command = "100";
    } else {
      hold.path = "/api/file/info";
    }
    auto held = [&](const movari::local::RecordedRequest& r) {
      return upload ? r.command() == "100" : r.path == "/api/file/info";
    };
    const size_t logBefore = service_->requests().size();
    // Held, then answered without being handled: a late announcement of
    // the dead program must not land while the next one uploads.
    holdAllBut(hold, kBeforeKill);
    std::map<std::string, std::string> expected;
    for (int i = 0; i < kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s%02d.txt", prefix.c_str(), i);
      const std::string content = randomBytes(200 + i, upload ? 40 + i : 80 + i);
      expected[name] = MD5String(content);
      if (upload)
        writeFile(root_ + std::string(name).substr(1), content);
      else
        ASSERT_NE(service_->putFileAt(uid_, name, content), 0);
    }
    if (!harness_->running()) startHarness();
    // Several small files run side by side: wait until the files let
    // through are done (committed, or fetched) while the others are held.
    const std::string doneCommand = upload ? "700" : "1200";
    ASSERT_TRUE(poll([&] {
      auto log = service_->requests();
      size_t n = 0, done = 0;
      for (size_t i = logBefore; i < log.size(); ++i) {
        n += held(log[i]) ? 1 : 0;
        done += log[i].command() == doneCommand && log[i].status == 200 ? 1 : 0;
      }
      if (!upload) {
        // A fetched file counts once it is in place.
        done = 0;
        auto l = localRoot();
        for (const auto& [name, md5] : expected) done += l.count(name) && l[name] == md5 ? 1 : 0;
      }
      return n > static_cast<size_t>(kBeforeKill) && done >= static_cast<size_t>(kBeforeKill);
    })) << requestLines(logBefore);
    harness_->kill9();
    service_->clearFaults();
    const size_t logAtKill = quietLogSize();

    startHarness();
    ASSERT_TRUE(waitSettled([&] {
      auto t = service_->treeOf(uid_);
      auto l = localRoot();
      for (const auto& [name, md5] : expected) {
        if (!t.count(name) || t[name] != md5 || !l.count(name) || l[name] != md5) return false;
      }
      return true;
    }));
    // The files each kind of request named, before and after the kill.
    auto fileIDs = [&](const std::string& command, size_t from, size_t to) {
      std::set<int64_t> ids;
      auto log = service_->requests();
      for (size_t i = from; i < to && i < log.size(); ++i) {
        if (log[i].command() != command || !log[i].form.count("c")) continue;
        auto j = nlohmann::json::parse(log[i].form.at("c"), nullptr, false);
        if (j.is_discarded()) continue;
        for (const auto& f : j.value("files", nlohmann::json::array()))
          ids.insert(f.value("id", int64_t{0}));
      }
      return ids;
    };
    auto common = [](const std::set<int64_t>& a, const std::set<int64_t>& b) {
      size_t n = 0;
      for (int64_t id : a) n += b.count(id);
      return n;
    };
    const size_t end = service_->requests().size();
    const std::string lines = requestLines(logBefore);
    if (upload) {
      const auto sentBefore = fileIDs("300", logBefore, logAtKill);
      const auto sentAfter = fileIDs("300", logAtKill, end);
      const auto committedBefore = fileIDs("700", logBefore, logAtKill);
      const auto committedAfter = fileIDs("700", logAtKill, end);
      EXPECT_EQ(committedBefore.size(), static_cast<size_t>(kBeforeKill)) << lines;
      EXPECT_EQ(common(sentBefore, sentAfter), 0u) << "a chunk was sent twice\n" << lines;
      // Files committed before the kill whose closing store write had not
      // reached the file are committed again: at least the last one, never
      // more than run side by side.
      const size_t redone = common(committedBefore, committedAfter);
      EXPECT_GE(redone, 1u) << lines;
      EXPECT_LE(redone, kMaxSmallTransfersInFlight) << lines;
      EXPECT_EQ(sentBefore.size() + sentAfter.size(), static_cast<size_t>(kFiles)) << lines;
      size_t announcedAfter = 0;
      auto log = service_->requests();
      for (size_t i = logAtKill; i < end; ++i) announcedAfter += log[i].command() == "100";
      EXPECT_EQ(announcedAfter, static_cast<size_t>(kFiles) - committedBefore.size()) << lines;
    } else {
      const auto fetchedBefore = fileIDs("1200", logBefore, logAtKill);
      const auto fetchedAfter = fileIDs("1200", logAtKill, end);
      EXPECT_EQ(fetchedBefore.size(), static_cast<size_t>(kBeforeKill)) << lines;
      EXPECT_EQ(common(fetchedBefore, fetchedAfter), 0u) << "a chunk was fetched twice\n" << lines;
      EXPECT_EQ(fetchedBefore.size() + fetchedAfter.size(), static_cast<size_t>(kFiles)) << lines;
    }
    ASSERT_LT(service_->requests().size(), 1000u) << "the request log rolled over";
  }
  cleanRestart();
  expectNoTransferLeft();
  expectTreesAgree();
}

}  // namespace
}  // namespace vx::testing
