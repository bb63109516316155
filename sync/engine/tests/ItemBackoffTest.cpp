// What names an item that keeps failing: the same item made again by a later
// pass has the same key, a change of it (or another item) another key.
#include <gtest/gtest.h>

#include "sync/engine/ItemBackoff.h"
#include "sync/engine/tests/EngineWorld.h"
#include "sync/tasks/DownAddFileTask.h"
#include "sync/tasks/UpAddDirTask.h"
#include "sync/tasks/UpAddFileTask.h"

namespace vx::testing {
namespace {

class ItemBackoffTest : public EngineWorld {
 protected:
  QVFileInfo file(int64_t id, int64_t version, int64_t size, int64_t mtime) {
    QVFileInfo f;
    f.fileID = id;
    f.fileName = "big";
    f.fileExt = "bin";
    f.fileAbsPath = root_ + "big.bin";
    f.fileVersion = version;
    f.fileSize = size;
    f.fileModifyTime = mtime;
    f.fileMD5 = "0123456789abcdef0123456789abcdef";
    return f;
  }
  QVDirInfo dir(int64_t id, int64_t created) {
    QVDirInfo d;
    d.dirID = id;
    d.dirName = "report.txt";
    d.dirAbsPath = root_ + "report.txt/";
    d.dirCreateTime = created;
    return d;
  }
};

TEST_F(ItemBackoffTest, TheSameItemKeepsItsKeyAndAChangedOneGetsAnother) {
  auto down = [&](QVFileInfo f) {
    return ItemBackoff::keyOf(DownAddFileTask(*ctx_, 7, std::move(f)));
  };
  auto up = [&](QVFileInfo f) { return ItemBackoff::keyOf(UpAddFileTask(*ctx_, 7, std::move(f))); };
  auto mkdir = [&](QVDirInfo d) {
    return ItemBackoff::keyOf(UpAddDirTask(*ctx_, 7, std::move(d)));
  };
  struct Case {
    const char* what;
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"a download made again", down(file(5, 2, 10, 100)), down(file(5, 2, 10, 100)), true},
      {"a new version on the service", down(file(5, 2, 10, 100)), down(file(5, 3, 12, 200)), false},
      {"an upload under a new temporary id", up(file(-1, 0, 10, 100)), up(file(-2, 0, 10, 100)),
       true},
      {"a local edit", up(file(-1, 0, 10, 100)), up(file(-1, 0, 10, 101)), false},
      {"a folder under a new temporary id", mkdir(dir(-1, 50)), mkdir(dir(-7, 50)), true},
      {"a folder made anew", mkdir(dir(-1, 50)), mkdir(dir(-1, 60)), false},
      {"the other direction", down(file(5, 2, 10, 100)), up(file(5, 2, 10, 100)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.a.empty());
    EXPECT_EQ(c.a == c.b, c.same);
  }
}

// A task for an item that failed under another look is a change of it: the
// waits of the old look end (and only then); the same look, another item or
// the other direction are no change and leave the wait alone.
TEST_F(ItemBackoffTest, AChangeOfAWaitingItemEndsItsWait) {
  auto down = [&](QVFileInfo f) {
    return ItemBackoff::keyOf(DownAddFileTask(*ctx_, 7, std::move(f)));
  };
  auto up = [&](QVFileInfo f) { return ItemBackoff::keyOf(UpAddFileTask(*ctx_, 7, std::move(f))); };
  auto mkdir = [&](QVDirInfo d) {
    return ItemBackoff::keyOf(UpAddDirTask(*ctx_, 7, std::move(d)));
  };
  QVFileInfo elsewhere = file(-1, 0, 10, 100);
  elsewhere.fileAbsPath = root_ + "other.bin";
  struct Case {
    const char* what;
    std::string failed;
    std::string asked;
    bool changed;
  };
  const Case cases[] = {
      {"the same upload made again", up(file(-1, 0, 10, 100)), up(file(-2, 0, 10, 100)), false},
      {"a local edit", up(file(-1, 0, 10, 100)), up(file(-1, 0, 11, 130)), true},
      {"a new version on the service", down(file(5, 2, 10, 100)), down(file(5, 3, 12, 200)), true},
      {"a folder made anew", mkdir(dir(-1, 50)), mkdir(dir(-1, 60)), true},
      {"another file", up(file(-1, 0, 10, 100)), up(elsewhere), false},
      {"the other direction", down(file(5, 2, 10, 100)), up(file(5, 2, 10, 100)), false},
  };
  const auto now = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ItemBackoff backoff;
    for (int i = 0; i < 5; ++i) backoff.fail(c.failed, now);
    EXPECT_EQ(backoff.takeChange(c.asked), c.changed);
    EXPECT_EQ(backoff.isWaiting(c.failed, now), !c.changed);
    EXPECT_FALSE(backoff.takeChange(c.asked)) << "one change is taken once";
  }
}

}  // namespace
}  // namespace vx::testing
