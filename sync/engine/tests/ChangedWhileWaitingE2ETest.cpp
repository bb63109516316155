// The whole engine end to end on its manual clock (see EngineWorld2E.h)
// against a service that fails every chunk transfer of one direction for a
// while: a file whose transfer waits after failing changes meanwhile (the
// user edits it, or another device stores a new version), and each new
// content is tried within two engine seconds of the change being seen,
// refused while the fault lasts, and in place on both sides once it ends;
// what was announced for an older content is not left pending there.
//
// The default run is a scaled story (a 40 s fault, changes at 12 s and
// 30 s, when the wait has grown past 2 s); with VX_FAULT_STORIES_FULL=1 the
// full one runs as well (two minutes, changes at 36 s and 90 s).
#include <cstdio>

#include "sync/engine/tests/FailingItemsWorld.h"

namespace vx::testing {
namespace {

enum class Change { EditNewFile, EditSyncedFile, NewVersionOnService };

struct ChangeStory {
  const char* name;
  Change change;
  int faultSeconds;
  std::vector<int> changesAt;  // seconds into the fault
  bool full;
};

void PrintTo(const ChangeStory& story, std::ostream* os) { *os << story.name; }

class ChangedWhileWaiting : public FailingItemsWorld,
                            public ::testing::WithParamInterface<ChangeStory> {
 protected:
  static constexpr const char* kPath = "/waiting.bin";

  // Each content has a size of its own (all below one chunk): a send
  // carries the size of its chunk, so the tries of each content are told
  // apart.
  static std::string contentNumber(int n) {
    return randomBytes(70000 + static_cast<size_t>(n) * 1111, 500 + static_cast<uint64_t>(n));
  }
  size_t sendsOf(const std::string& content) {
    return requestsFor("300", "\"size\":" + std::to_string(content.size()) + "}");
  }
  // Chunk reads of the file (its identifier ends the request's file list).
  size_t readsOf(int64_t fileID) {
    return requestsFor("1200", "\"id\":" + std::to_string(fileID) + "}]}");
  }

  // The engine's local watcher recorded a change after `stamp`.
  bool localChangeSeen(int64_t stamp) { return engine_->local.isModified(stamp); }
  // The push channel handed over a change of the personal space after
  // `stamp`.
  bool serviceChangeSeen(int64_t stamp) {
    std::vector<int64_t> ids;
    return engine_->server.isModified(stamp, ids);
  }
  // Real time until `seen` (the change reached the engine), at most 10 s.
  bool waitUntilSeen(const std::function<bool()>& seen) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!seen()) {
      if (std::chrono::steady_clock::now() > until) return false;
      breathe(20ms);
    }
    return true;
  }
};

TEST_P(ChangedWhileWaiting, EachNewContentIsTriedAtOnceAndArrivesAfterTheFault) {
  const ChangeStory& story = GetParam();
  if (story.full && !fullStories()) GTEST_SKIP() << "runs with VX_FAULT_STORIES_FULL=1 only";
  const bool download = story.change == Change::NewVersionOnService;
  start();
  ASSERT_TRUE(settle());
  int number = 0;
  std::string content = contentNumber(number);
  int64_t fileID = 0;
  if (story.change == Change::EditSyncedFile) {
    writeFile(root_ + std::string(kPath).substr(1), content);
    ASSERT_TRUE(stepUntil([&] { return onBothSides(kPath, content); }));
    ASSERT_TRUE(settle());
    content = contentNumber(++number);
  }
  failForGood(download ? "1200" : "300", "");
  service_->clearRequests();
  if (download) {
    fileID = service_->putFileAt(uid_, kPath, content);
    ASSERT_GT(fileID, 0);
  } else {
    writeFile(root_ + std::string(kPath).substr(1), content);
  }
  auto tries = [&] { return download ? readsOf(fileID) : sendsOf(content); };
  ASSERT_TRUE(stepUntil([&] { return tries() > 0; })) << "the first content was never tried";

  std::vector<int> took;
  int second = 0;
  for (int at : story.changesAt) {
    for (; second < at; ++second) step();
    // The engine's listeners, asked with a stamp of the test's own (now):
    // the change counts from when the engine can know of it.
    int64_t stamp = 0;
    std::vector<int64_t> ids;
    (void)(download ? engine_->server.isModified(stamp, ids) : engine_->local.isModified(stamp));
    content = contentNumber(++number);
    const size_t before = download ? readsOf(fileID) : 0;
    if (download) {
      ASSERT_EQ(service_->putFileAt(uid_, kPath, content), fileID);
      ASSERT_TRUE(waitUntilSeen([&] { return serviceChangeSeen(stamp); }));
    } else {
      writeFile(root_ + std::string(kPath).substr(1), content);
      ASSERT_TRUE(waitUntilSeen([&] { return localChangeSeen(stamp); }));
    }
    auto triedNow = [&] { return download ? readsOf(fileID) > before : sendsOf(content) > 0; };
    int seconds = 0;
    while (!triedNow() && seconds < 120) {
      step();
      ++seconds;
      ++second;
    }
    took.push_back(seconds);
  }
  for (; second < story.faultSeconds; ++second) step();
  for (size_t k = 0; k < took.size(); ++k) {
    std::printf("change %zu at %d s into the fault: its content was first tried %d s later\n",
                k + 1, story.changesAt[k], took[k]);
    EXPECT_LE(took[k], 2) << "change " << k + 1;
  }
  EXPECT_FALSE(onBothSides(kPath, content)) << "arrived while every transfer failed";

  service_->clearFaults();
  int seconds = 0;
  while (seconds < 120 && !onBothSides(kPath, content)) {
    step();
    ++seconds;
  }
  std::printf("the last content was on both sides %d s after the fault ended\n", seconds);
  EXPECT_LE(seconds, 70);
  ASSERT_TRUE(settle());
  expectTreesAgree();
  // Each content announced before an edit was dropped once the edit was
  // seen: nothing stays pending on the service.
  EXPECT_TRUE(service_->pendingVersions(uid_).empty())
      << service_->pendingVersions(uid_).size() << " version(s) announced before an edit stay";
}

INSTANTIATE_TEST_SUITE_P(
    Stories, ChangedWhileWaiting,
    ::testing::Values(
        ChangeStory{"NewFileEdited", Change::EditNewFile, 40, {12, 30}, false},
        ChangeStory{"SyncedFileEdited", Change::EditSyncedFile, 40, {12, 30}, false},
        ChangeStory{"NewVersionOnService", Change::NewVersionOnService, 40, {12, 30}, false},
        ChangeStory{"NewFileEditedFull", Change::EditNewFile, 120, {36, 90}, true},
        ChangeStory{"SyncedFileEditedFull", Change::EditSyncedFile, 120, {36, 90}, true},
        ChangeStory{"NewVersionOnServiceFull", Change::NewVersionOnService, 120, {36, 90}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx::testing
