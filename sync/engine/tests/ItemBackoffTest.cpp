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

}  // namespace
}  // namespace vx::testing
