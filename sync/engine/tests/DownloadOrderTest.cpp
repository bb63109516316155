// The download analyser: matching by identifier into the task kinds, the
// "new content behind a move" flag, and the ordering with its cycle cut.
#include "sync/engine/tests/DownloadWorld.h"
#include "sync/tasks/DownAddDirTask.h"
#include "sync/tasks/DownAddFileTask.h"
#include "sync/tasks/DownDelDirTask.h"
#include "sync/tasks/DownDelFileTask.h"
#include "sync/tasks/DownModifyFileTask.h"
#include "sync/tasks/DownRelocateTasks.h"
#include "sync/tasks/LocalFs.h"

namespace vx::testing {
namespace {

QVDirInfo dir(int64_t id, int64_t pid, const std::string& path, int32_t state = 0) {
  QVDirInfo d;
  d.dirID = id;
  d.dirPID = pid;
  d.dirAbsPath = path;
  std::string p = path.substr(0, path.size() - 1);
  d.dirName = p.substr(p.rfind('/') + 1);
  d.dirSyncState = state;
  return d;
}

QVFileInfo file(int64_t id, int64_t pid, const std::string& path, int64_t version = 1,
                int32_t state = 0) {
  QVFileInfo f;
  f.fileID = id;
  f.filePID = pid;
  f.fileAbsPath = path;
  std::string name = path.substr(path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  f.fileName = dot == std::string::npos ? name : name.substr(0, dot);
  f.fileExt = dot == std::string::npos ? "" : name.substr(dot + 1);
  f.fileVersion = version;
  f.fileSyncState = state;
  return f;
}

// "type:path" of each task, added path when it has one, else removed path.
std::vector<std::string> describe(const TaskList& tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) {
    auto p = t->getAddPartPath();
    if (!p) p = t->getRemovePartPath();
    out.push_back(std::to_string(t->taskType()) + ":" + p.value_or(""));
  }
  return out;
}

class DownloadOrder : public DownloadWorld {
 protected:
  TaskList run(std::vector<QVDirInfo> svrD, std::vector<QVFileInfo> svrF,
               std::vector<QVDirInfo> dbD, std::vector<QVFileInfo> dbF) {
    TaskList tasks;
    DownloadTaskAnalyzer::getTask(*ctx_, uid_, svrD, svrF, dbD, dbF, tasks);
    return tasks;
  }
};

TEST_F(DownloadOrder, MatchesByIdentifierIntoEveryKind) {
  (void)DownloadTaskAnalyzer::isAnyTaskUnfinished();
  auto tasks =
      run({dir(1, 0, "/r/new/"), dir(2, 0, "/r/renamed/"), dir(3, 1, "/r/new/moved/"),
           dir(9, 0, "/r/pending/")},
          {file(10, 0, "/r/n.txt"), file(11, 0, "/r/b.md", 1), file(12, 0, "/r/mod.txt", 2),
           file(13, 2, "/r/renamed/mv.txt", 1), file(14, 0, "/r/ren2.txt", 5),
           file(15, 0, "/r/same.txt", 1)},
          {dir(2, 0, "/r/old/"), dir(3, 0, "/r/moved/"), dir(4, 0, "/r/gone/"),
           dir(5, 0, "/r/up/", -1), dir(9, 0, "/r/pend/", -1)},
          {file(11, 0, "/r/b.txt", 1), file(12, 0, "/r/mod.txt", 1), file(13, 0, "/r/mv.txt", 1),
           file(14, 0, "/r/ren.txt", 4), file(15, 0, "/r/same.txt", 1), file(16, 0, "/r/del.txt"),
           file(17, 0, "/r/up.txt", 1, -1)});
  std::multiset<int32_t> types;
  for (const auto& t : tasks) types.insert(t->taskType());
  EXPECT_EQ(types, (std::multiset<int32_t>{kDownAddDirTask, kDownRenameDirTask, kDownMoveDirTask,
                                           kDownDelDirTask, kDownAddFileTask, kDownRenameFileTask,
                                           kDownModifyFileTask, kDownMoveFileTask,
                                           kDownRenameFileTask, kDownDelFileTask}));
  // A rename that also carries a new version reports it once.
  EXPECT_TRUE(DownloadTaskAnalyzer::isAnyTaskUnfinished());
  EXPECT_FALSE(DownloadTaskAnalyzer::isAnyTaskUnfinished());
  TaskList none = run({}, {}, {}, {});
  EXPECT_TRUE(none.empty());
}

TEST_F(DownloadOrder, NamesDifferingOnlyInAccentFormsAreTheSameName) {
  // "café" composed in the store, decomposed on the service (and back):
  // one name to the local scan, so no rename comes of it, pull after pull.
  const std::string composed = "caf\xc3\xa9";
  const std::string decomposed = "cafe\xcc\x81";
  (void)DownloadTaskAnalyzer::isAnyTaskUnfinished();
  auto tasks = run({dir(1, 0, "/r/" + decomposed + "/")},
                   {file(10, 1, "/r/" + decomposed + "/" + composed + ".txt", 2),
                    file(11, 0, "/r/" + decomposed + ".md")},
                   {dir(1, 0, "/r/" + composed + "/")},
                   {file(10, 1, "/r/" + composed + "/" + decomposed + ".txt", 1),
                    file(11, 0, "/r/" + composed + ".md")});
  // Only the new version of file 10, at the path the file has here.
  EXPECT_EQ(describe(tasks),
            std::vector<std::string>{"20:/r/" + composed + "/" + decomposed + ".txt"});
  ASSERT_EQ(tasks.size(), 1u);
  auto* modify = dynamic_cast<DownModifyFileTask*>(tasks[0].get());
  ASSERT_NE(modify, nullptr);
  EXPECT_EQ(modify->oldFileInfo().fileAbsPath, "/r/" + composed + "/" + decomposed + ".txt");
  EXPECT_FALSE(DownloadTaskAnalyzer::isAnyTaskUnfinished());
  // A real rename still is one.
  tasks = run({dir(1, 0, "/r/cafes/")}, {}, {dir(1, 0, "/r/" + composed + "/")}, {});
  EXPECT_EQ(describe(tasks), std::vector<std::string>{"18:/r/cafes/"});
}

// New children of a folder spelled in another accent form on the service
// land in the folder as it is spelled here, at every level.
TEST_F(DownloadOrder, NewChildrenOfAFolderSpelledInAnotherAccentFormLandInTheLocalFolder) {
  const std::string composed = "caf\xc3\xa9";
  const std::string decomposed = "cafe\xcc\x81";
  auto tasks = run(
      {dir(1, 0, "/r/" + decomposed + "/"), dir(2, 1, "/r/" + decomposed + "/new/"),
       dir(3, 1, "/r/" + decomposed + "/" + decomposed + "/")},
      {file(10, 1, "/r/" + decomposed + "/a.txt"), file(11, 2, "/r/" + decomposed + "/new/b.txt"),
       file(12, 3, "/r/" + decomposed + "/" + decomposed + "/c.txt")},
      {dir(1, 0, "/r/" + composed + "/"), dir(3, 1, "/r/" + composed + "/" + composed + "/")}, {});
  std::vector<std::string> got = describe(tasks);
  std::sort(got.begin(), got.end());
  const std::string here = "/r/" + composed + "/";
  EXPECT_EQ(got, (std::vector<std::string>{"13:" + here + "new/", "19:" + here + "a.txt",
                                           "19:" + here + composed + "/c.txt",
                                           "19:" + here + "new/b.txt"}));
}

TEST_F(DownloadOrder, NewContentInAMovedFolderWaitsForTheNextPull) {
  (void)DownloadTaskAnalyzer::isAnyTaskUnfinished();
  auto tasks = run({dir(1, 0, "/r/B/"), dir(2, 0, "/r/C/")},
                   {file(10, 1, "/r/B/f.txt", 2), file(11, 2, "/r/C/g.txt", 2)},
                   {dir(1, 0, "/r/X/"), dir(2, 0, "/r/C/")},
                   {file(10, 1, "/r/X/f.txt", 1), file(11, 2, "/r/C/g.txt", 1)});
  // The folder's rename, and the new version of the file in the folder
  // that stays; the other file's new version is fetched by the next pull.
  std::vector<std::string> got = describe(tasks);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"18:/r/B/", "20:/r/C/g.txt"}));
  EXPECT_TRUE(DownloadTaskAnalyzer::isAnyTaskUnfinished());
}

// The service renamed X to B and holds a newer f.txt inside while X's row
// here is not synchronised (its download is pending), so no folder task
// moves X in this pull. The new version replaces X/f.txt where it lies and
// the row there records it with the placed file's times: a later scan finds
// X/f.txt synchronised instead of sending its old content over the newer
// version, and no second copy appears at B/f.txt.
TEST_F(DownloadOrder, NewContentIsPlacedAndRecordedWhereTheFileLiesHere) {
  const int64_t id = service_->putFileAt(uid_, "/X/f.txt", "first");
  seedAndSync();
  ASSERT_EQ(db_->executeUpdateWithSQLDicts(
                {SQLDict{"update nd_directories set status = -1 where abs_path = :path",
                         {{"path", root_ + "X/"}}}}),
            kQVSuccess);
  ASSERT_TRUE(service_->renameAt(uid_, "/X/", "B"));
  ASSERT_NE(service_->putFileAt(uid_, "/B/f.txt", "second, newer"), 0);
  syncDown();
  EXPECT_EQ(readFile(root_ + "X/f.txt"), "second, newer");
  EXPECT_FALSE(fs::exists(root_ + "B"));
  QVFileInfo row;
  ASSERT_EQ(db_->getFileInfo(id, root_ + "X/f.txt", row), kQVSuccess);
  EXPECT_EQ(row.fileSyncState, 0);
  EXPECT_EQ(row.fileMD5, MD5String(std::string("second, newer")));
  localfs::ItemStat placed;
  ASSERT_EQ(localfs::statItem(localfs::HeldRoot::open(root_), root_ + "X/f.txt", placed), 0);
  EXPECT_EQ(row.fileModifyTime, placed.modifyTimeMs);
}

TEST_F(DownloadOrder, FoldersFirstContentsRemovedFirstPathsVacatedFirst) {
  // A file with a smaller identifier than its new folder still waits for it;
  // a deleted folder waits for its content; a re-created path waits for its
  // deletion; a.txt.bak waits for a.txt (a textual prefix).
  auto tasks = run({dir(50, 0, "/r/x/"), dir(60, 0, "/r/a/")},
                   {file(5, 50, "/r/x/f.txt"), file(7, 0, "/r/a.txt.bak"), file(8, 0, "/r/a.txt")},
                   {dir(20, 0, "/r/a/"), dir(21, 20, "/r/a/sub/")},
                   {file(30, 21, "/r/a/sub/g.txt"), file(31, 20, "/r/a/h.txt")});
  auto order = describe(tasks);
  auto pos = [&](const std::string& s) {
    auto it = std::find(order.begin(), order.end(), s);
    EXPECT_NE(it, order.end()) << s;
    return it - order.begin();
  };
  EXPECT_LT(pos("13:/r/x/"), pos("19:/r/x/f.txt"));
  EXPECT_LT(pos("12:/r/a/sub/g.txt"), pos("16:/r/a/sub/"));
  EXPECT_LT(pos("16:/r/a/sub/"), pos("16:/r/a/"));
  EXPECT_LT(pos("12:/r/a/h.txt"), pos("16:/r/a/"));
  EXPECT_LT(pos("16:/r/a/"), pos("13:/r/a/"));
  EXPECT_LT(pos("19:/r/a.txt"), pos("19:/r/a.txt.bak"));
  EXPECT_EQ(order.size(), 9u);
}

TEST_F(DownloadOrder, SwapAndRotationAreCutAndEveryTaskRunsOnce) {
  auto swap = run({}, {file(1, 0, "/r/b.txt"), file(2, 0, "/r/a.txt")}, {},
                  {file(1, 0, "/r/a.txt"), file(2, 0, "/r/b.txt")});
  // The first task met waits for the second, which meets the cycle and runs
  // first: b -> a, then a -> b.
  EXPECT_EQ(describe(swap), (std::vector<std::string>{"15:/r/a.txt", "15:/r/b.txt"}));

  auto rotation = run({}, {file(1, 0, "/r/b"), file(2, 0, "/r/c"), file(3, 0, "/r/a")}, {},
                      {file(1, 0, "/r/a"), file(2, 0, "/r/b"), file(3, 0, "/r/c")});
  ASSERT_EQ(rotation.size(), 3u);
  std::set<BaseTask*> distinct;
  for (const auto& t : rotation) distinct.insert(t.get());
  EXPECT_EQ(distinct.size(), 3u);

  // The cut list names the task at which the cycle was met.
  std::vector<size_t> order, cut;
  ASSERT_TRUE(DownloadTaskAnalyzer::analyzeDependency({{1}, {2}, {0}}, order, cut));
  EXPECT_EQ(order, (std::vector<size_t>{2, 1, 0}));
  EXPECT_EQ(cut, (std::vector<size_t>{2}));
}

TEST_F(DownloadOrder, ThousandDeepChainOrdersParentsFirst) {
  std::vector<QVDirInfo> svr;
  std::string path = "/r/";
  for (int i = 1; i <= 1000; ++i) {
    path += "d/";
    svr.push_back(dir(2000 - i, i == 1 ? 0 : 2000 - i + 1, path));
  }
  auto tasks = run(svr, {}, {}, {});
  ASSERT_EQ(tasks.size(), 1000u);
  for (size_t i = 1; i < tasks.size(); ++i) {
    EXPECT_LT(tasks[i - 1]->getAddPartPath()->size(), tasks[i]->getAddPartPath()->size());
  }
}

}  // namespace
}  // namespace vx::testing
