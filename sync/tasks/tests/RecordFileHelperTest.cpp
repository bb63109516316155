// The recent-files list on a real store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "sync/tasks/tests/SyncWorld.h"

namespace vx::testing {
namespace {

class RecentFilesTest : public SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    storeSignedInUser();
  }
  std::vector<std::string> list() {
    std::vector<std::string> out;
    recent_->loadRecentlyFiles(out);
    return out;
  }
  std::vector<std::string> stored() {
    return texts("select cast(recently_files as text) from nd_users where user_id = ?", {kUser});
  }
  bool storedIsNull() {
    return count("select count(*) from nd_users where user_id = ? and recently_files is null",
                 {kUser}) == 1;
  }
};

TEST_F(RecentFilesTest, NewestFirstAtMostFiveNoRepeatsStoredNewlineJoined) {
  recent_->initWith(root_);
  EXPECT_TRUE(list().empty());  // a user with no stored value
  EXPECT_TRUE(storedIsNull());

  recent_->saveRecentlyFile("/r/A");
  EXPECT_EQ(stored(), std::vector<std::string>{"/r/A"});  // bare path, no newline
  recent_->saveRecentlyFile("/r/B");
  EXPECT_EQ(stored(), std::vector<std::string>{"/r/B\n/r/A"});

  for (const char* p : {"/r/C", "/r/D", "/r/E"}) recent_->saveRecentlyFile(p);
  EXPECT_EQ(list(), (std::vector<std::string>{"/r/E", "/r/D", "/r/C", "/r/B", "/r/A"}));
  // A path already listed moves to the front and nothing is dropped.
  recent_->saveRecentlyFile("/r/B");
  EXPECT_EQ(list(), (std::vector<std::string>{"/r/B", "/r/E", "/r/D", "/r/C", "/r/A"}));
  // A sixth distinct path drops the oldest.
  recent_->saveRecentlyFile("/r/F");
  EXPECT_EQ(list(), (std::vector<std::string>{"/r/F", "/r/B", "/r/E", "/r/D", "/r/C"}));
  EXPECT_EQ(stored(), std::vector<std::string>{"/r/F\n/r/B\n/r/E\n/r/D\n/r/C"});

  // The list survives a restart.
  RecordFileHelper again(*store_);
  again.initWith(root_);
  std::vector<std::string> reloaded;
  again.loadRecentlyFiles(reloaded);
  EXPECT_EQ(reloaded, list());
  EXPECT_EQ(again.rootPath(), root_);
}

TEST_F(RecentFilesTest, DamagedStoredTextAndUnstorablePathsAreKeptOut) {
  exec("update nd_users set recently_files = ? where user_id = ?",
       {std::string("/a\n\n/b\n/a\n/c\n/d\n/e\n/f\n/g"), kUser});
  recent_->initWith(root_);
  EXPECT_EQ(list(), (std::vector<std::string>{"/a", "/b", "/c", "/d", "/e"}));

  recent_->saveRecentlyFile("");
  recent_->saveRecentlyFile("/x\ny");  // would read back as two entries
  EXPECT_EQ(list(), (std::vector<std::string>{"/a", "/b", "/c", "/d", "/e"}));
  recent_->saveRecentlyFile("/z");
  EXPECT_EQ(list(), (std::vector<std::string>{"/z", "/a", "/b", "/c", "/d"}));
}

TEST_F(RecentFilesTest, ReadersOnAnotherThreadAlwaysSeeACompleteList) {
  recent_->initWith(root_);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done) {
      std::vector<std::string> l;
      recent_->loadRecentlyFiles(l);
      std::set<std::string> unique(l.begin(), l.end());
      if (l.size() > 5 || unique.size() != l.size() || unique.count("")) ++bad;
      ++reads;
    }
  });
  // The saves begin once the reader has read, and go on (at least 300 of
  // them) until it has read many times during them: a reader that a loaded
  // machine runs late still reads while the list changes.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (reads == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  const int before = reads;
  int saves = 0;
  while (saves < 300 || (reads - before < 200 && std::chrono::steady_clock::now() < limit)) {
    recent_->saveRecentlyFile("/r/" + std::to_string(saves % 7));
    ++saves;
  }
  const int during = reads - before;
  done = true;
  reader.join();
  EXPECT_GE(during, 200) << "the reader hardly ran during " << saves << " saves";
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(list().front(), "/r/" + std::to_string((saves - 1) % 7));
}

}  // namespace
}  // namespace vx::testing
