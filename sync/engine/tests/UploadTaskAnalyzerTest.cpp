// The upload analyser against real files and a real store: records of the
// scan, the comparisons, exclusions, links, name twins and the guards that
// keep unknown local state from becoming deletions on the service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "foundation/base/SyncScope.h"
#include "sync/engine/tests/UploadWorld.h"
#include "sync/tasks/UpAddDirTask.h"
#include "sync/tasks/UpAddFileTask.h"
#include "sync/tasks/UpDelDirTask.h"
#include "sync/tasks/UpModifyFileTask.h"

namespace vx::testing {
namespace {

class UploadTaskAnalyzerTest : public UploadWorld {
 protected:
  // Paths (inside the space) of the tasks' added or removed items.
  std::vector<std::string> paths(const TaskList& tasks) const {
    std::vector<std::string> out;
    for (const auto& t : tasks) {
      std::string p = t->getAddPartPath().value_or(t->getRemovePartPath().value_or(""));
      out.push_back(p.substr(root_.size() - 1));
    }
    return out;
  }
  const QVFileInfo& addedFile(const TaskList& tasks, const std::string& rel) {
    for (const auto& t : tasks) {
      if (t->taskType() == kUpAddFileTask && t->getAddPartPath() == path(rel)) {
        return *t->getFileInfo();
      }
    }
    ADD_FAILURE() << "no addition of " << rel;
    static QVFileInfo none;
    return none;
  }
  // A synchronised row for the local file as it is now.
  void syncedRow(const std::string& rel, int64_t id) {
    struct statx st {};
    ASSERT_EQ(::statx(AT_FDCWD, path(rel).c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st), 0);
    QVFileInfo x;
    x.fileAbsPath = path(rel);
    const std::string name =
        rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
    x.fileName = name.substr(0, name.rfind('.'));
    x.fileExt = name.find('.') == std::string::npos ? "" : name.substr(name.rfind('.') + 1);
    x.fileSize = static_cast<int64_t>(st.stx_size);
    x.fileModifyTime = millisFromFileTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    x.fileCreateTime = (st.stx_mask & STATX_BTIME)
                           ? millisFromFileTime(st.stx_btime.tv_sec, st.stx_btime.tv_nsec)
                           : 0;
    x.fileID = id;
    x.fileVersion = 1;
    addFileRow(x);
  }
  static bool anyContains(const std::vector<std::string>& lines, const std::string& a,
                          const std::string& b = {}) {
    for (const auto& l : lines) {
      if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(UploadTaskAnalyzerTest, EmptyRootAndStoreGiveNothing) { EXPECT_TRUE(analyse().empty()); }

TEST_F(UploadTaskAnalyzerTest, RecordsOfNewItemsFoldersFirst) {
  write("d/e/f.txt", "hello");
  write("notes", "n");
  write("archive.tar.gz", "zz");
  ::chmod(path("notes").c_str(), 0640);
  TaskList tasks = analyse();
  EXPECT_EQ(paths(tasks),
            (std::vector<std::string>{"/d/", "/d/e/", "/archive.tar.gz", "/d/e/f.txt", "/notes"}));
  const QVFileInfo& notes = addedFile(tasks, "notes");
  EXPECT_EQ(notes.fileName, "notes");
  EXPECT_EQ(notes.fileExt, "");
  EXPECT_EQ(notes.fileAttribute, 0640u);
  EXPECT_TRUE(notes.fileRefAbsPath.empty());
  const QVFileInfo& gz = addedFile(tasks, "archive.tar.gz");
  EXPECT_EQ(gz.fileName, "archive.tar");
  EXPECT_EQ(gz.fileExt, "gz");
  EXPECT_EQ(gz.fileSize, 2);
}

TEST_F(UploadTaskAnalyzerTest, ModifiedBySizeOrMillisecondOnly) {
  write("a.txt", "abc");
  setMtimeMs("a.txt", 1700000000123);
  syncedRow("a.txt", 11);
  EXPECT_TRUE(analyse().empty());
  // Same size, same time: rewritten content is not looked at.
  write("a.txt", "xyz");
  setMtimeMs("a.txt", 1700000000123);
  EXPECT_TRUE(analyse().empty());
  setMtimeMs("a.txt", 1700000000124);
  TaskList tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpModifyFileTask}));
  auto* m = static_cast<UpModifyFileTask*>(tasks[0].get());
  EXPECT_EQ(m->theNewFileInfo().fileID, 11);
  EXPECT_EQ(m->theNewFileInfo().fileModifyTime, 1700000000124);
}

// The store lists its rows in byte order; with accented names in both
// composed and decomposed form that is not the comparison's order, and the
// plain ASCII rows around them must still meet their files.
TEST_F(UploadTaskAnalyzerTest, AccentedAndPlainNamesMeetTheirRows) {
  const std::vector<std::string> names{"d.txt",
                                       "e\xcc\x81x.txt",
                                       "\xc3\xa9"
                                       "a.txt",
                                       "f.txt",
                                       "sub/e\xcc\x81.txt",
                                       "sub/z.txt"};
  int64_t id = 30;
  addDirRow("sub/", 29, 0);
  for (const auto& n : names) {
    write(n, n);
    syncedRow(n, id++);
  }
  EXPECT_TRUE(analyse().empty());
  write(
      "\xc3\xa9"
      "a.txt",
      "longer content");
  setMtimeMs(
      "\xc3\xa9"
      "a.txt",
      1700000000999);
  ::unlink(path("f.txt").c_str());
  TaskList tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpDelFileTask, kUpModifyFileTask}));
  auto* m = static_cast<UpModifyFileTask*>(tasks[1].get());
  EXPECT_EQ(m->theNewFileInfo().fileID, 32);
  EXPECT_EQ(m->theNewFileInfo().fileSize, 14);
}

TEST_F(UploadTaskAnalyzerTest, PendingRowsAreNeitherDeletedNorModified) {
  write("p.txt", "abc");
  QVFileInfo pending;
  pending.fileAbsPath = path("p.txt");
  pending.fileID = -3;
  pending.fileSyncState = -1;
  addFileRow(pending);
  QVFileInfo gone = pending;
  gone.fileAbsPath = path("gone.txt");
  gone.fileID = 12;
  gone.fileSyncState = 1;
  addFileRow(gone);
  EXPECT_TRUE(analyse().empty());
}

TEST_F(UploadTaskAnalyzerTest, FolderDeletionOnlyForSynchronisedRowsWithServiceID) {
  addDirRow("parked/", 0, -5);    // a service folder that could not be made here
  addDirRow("zero/", 0, 0);       // no identifier: would name the space root
  addDirRow("pending/", -4, -1);  // created here, never reached the service
  addDirRow("synced/", 42, 0);
  addDirRow("synced/inner/", 43, 0);
  TaskList tasks = analyse();
  // Each synchronised folder is deleted on its own, the inner one first.
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpDelDirTask, kUpDelDirTask}))
      << paths(tasks).size();
  EXPECT_EQ(static_cast<UpDelDirTask*>(tasks[0].get())->dirInfo().dirID, 43);
  EXPECT_EQ(static_cast<UpDelDirTask*>(tasks[1].get())->dirInfo().dirID, 42);
  EXPECT_EQ(paths(tasks)[1], "/synced/");
}

TEST_F(UploadTaskAnalyzerTest, IgnoredNamesExclusionsTeamAndCacheFolders) {
  write("keep.txt", "k");
  write(".DS_Store", "x");
  write("~$draft.docx", "x");
  write("Thumbs.db", "x");
  write("desktop.ini/inside.txt", "x");  // an ignored name hides its subtree
  write("Private/secret.txt", "x");
  write("PRIVATE2/x.txt", "x");
  write(".movari.cache/c", "x");
  write("我的团队协作区/team/t.txt", "x");
  std::vector<std::string> ignore{path("private/"), path("private2/"), path(".movari.cache/"),
                                  path("我的团队协作区/")};
  for (auto& p : ignore) p = records::lowercased(p);
  TaskList tasks = analyse(ignore);
  EXPECT_EQ(paths(tasks), (std::vector<std::string>{"/keep.txt"}));
}

TEST_F(UploadTaskAnalyzerTest, LinksToFilesAndFoldersWithLogicalPaths) {
  const std::string outside = base_ + "/outside/";
  std::filesystem::create_directories(outside + "deep");
  std::ofstream(outside + "deep/o.txt") << "outside!";
  std::ofstream(base_ + "/real.bin") << "0123456789";
  write("dir/rel.txt", "r");
  ASSERT_EQ(::symlink((base_ + "/real.bin").c_str(), path("abs-file-link").c_str()), 0);
  ASSERT_EQ(::symlink("dir/rel.txt", path("rel-file-link").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), path("out").c_str()), 0);  // absolute folder link
  ASSERT_EQ(::symlink("missing", path("dangling").c_str()), 0);
  TaskList tasks = analyse();
  EXPECT_EQ(paths(tasks),
            (std::vector<std::string>{"/dir/", "/out/", "/out/deep/", "/abs-file-link",
                                      "/dir/rel.txt", "/out/deep/o.txt", "/rel-file-link"}));
  const QVFileInfo& abs = addedFile(tasks, "abs-file-link");
  EXPECT_EQ(abs.fileRefAbsPath, base_ + "/real.bin");
  EXPECT_EQ(abs.fileSize, 10);
  EXPECT_EQ(addedFile(tasks, "rel-file-link").fileRefAbsPath, path("dir/rel.txt"));
  EXPECT_EQ(addedFile(tasks, "out/deep/o.txt").fileRefAbsPath, outside + "deep/o.txt");
  EXPECT_TRUE(addedFile(tasks, "dir/rel.txt").fileRefAbsPath.empty());
}

TEST_F(UploadTaskAnalyzerTest, LinkCycleStopsWithWarning) {
  write("a/b/f.txt", "f");
  ASSERT_EQ(::symlink("..", path("a/b/up").c_str()), 0);           // back to a/
  ASSERT_EQ(::symlink(root_.c_str(), path("a/root").c_str()), 0);  // back to the root
  std::vector<std::string> warnings;
  TaskList tasks = analyse({}, &warnings);
  EXPECT_EQ(paths(tasks), (std::vector<std::string>{"/a/", "/a/b/", "/a/b/f.txt"}));
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(anyContains(warnings, "/a/b/up/"));
  EXPECT_TRUE(anyContains(warnings, "/a/root/"));
}

TEST_F(UploadTaskAnalyzerTest, CaseAndNormalisationTwinsParkOneWithWarning) {
  write("Report.txt", "upper");
  write("report.txt", "lower");
  write("caf\xc3\xa9/x", "composed");     // é composed
  write("cafe\xcc\x81/y", "decomposed");  // e + combining acute
  std::vector<std::string> warnings;
  TaskList tasks = analyse({}, &warnings);
  // The first name in byte order stays.
  EXPECT_EQ(paths(tasks),
            (std::vector<std::string>{"/cafe\xcc\x81/", "/Report.txt", "/cafe\xcc\x81/y"}));
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(anyContains(warnings, "/report.txt", "/Report.txt"));
  EXPECT_TRUE(anyContains(warnings, "caf\xc3\xa9/", "cafe\xcc\x81/"));
  // Once the kept one is in the store, it keeps priority whatever the
  // order, and a rescan gives nothing new: no add/delete loop.
  syncedRow("report.txt", 77);
  write("Report.txt", "upper");
  warnings.clear();
  tasks = analyse({}, &warnings);
  for (const auto& p : paths(tasks)) EXPECT_EQ(p.find("eport"), std::string::npos) << p;
  EXPECT_TRUE(anyContains(warnings, "/Report.txt”：", "/report.txt"));
}

// An item renamed to a name twin of a synchronised neighbour is parked;
// the deletion of its old name waits for it, also when the user has put an
// item of the other kind at the old name meanwhile (a new folder where the
// file was, a file where the folder was). Sent, it would leave the content
// only at a name that cannot go to the service.
TEST_F(UploadTaskAnalyzerTest, RenameToATwinHoldsTheOldNameAlsoWhenItIsTakenAgain) {
  struct Case {
    std::string dir;        // each case in its own folder
    std::string twin;       // synchronised neighbour
    std::string renamedTo;  // the parked twin of `twin`
    bool folders;           // the renamed item and its twin are folders
  };
  const std::vector<Case> cases = {
      {"ascii", "b.txt", "B.txt", false},
      {"noext", "case", "Case", false},
      {"sharp", "\xc3\x9f", "\xe1\xba\x9e", false},        // ß and capital ẞ
      {"accent", "\xc3\xa9.txt", "e\xcc\x81.txt", false},  // é composed, decomposed
      {"folder", "b", "B", true}};
  int64_t id = 100;
  for (const auto& c : cases) {
    addDirRow(c.dir + "/", id++, 0);
    const std::string old = c.dir + "/report.txt";
    const std::string twin = c.dir + "/" + c.twin;
    if (c.folders) {
      write(old + "/in.txt", "inside");
      write(twin + "/t.txt", "twin");
      addDirRow(old + "/", id++, 0);
      addDirRow(twin + "/", id++, 0);
      syncedRow(old + "/in.txt", id++);
      syncedRow(twin + "/t.txt", id++);
    } else {
      write(old, "the report");
      write(twin, "twin");
      syncedRow(old, id++);
      syncedRow(twin, id++);
    }
  }
  ASSERT_TRUE(analyse().empty());

  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const std::string old = c.dir + "/report.txt";
    std::filesystem::rename(path(old), path(c.dir + "/" + c.renamedTo));
    if (c.folders) {
      write(old, "a new file at the old folder's name");
      expected.push_back("/" + old);
    } else {
      mkdir(old);
      expected.push_back("/" + old + "/");
    }
  }
  std::vector<std::string> warnings;
  TaskList tasks = analyse({}, &warnings);
  // Only the new items at the old names; nothing deleted.
  std::vector<std::string> added = paths(tasks);
  std::sort(added.begin(), added.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(added, expected);
  for (int type : typesOf(tasks)) {
    EXPECT_TRUE(type == kUpAddDirTask || type == kUpAddFileTask) << type;
  }
  EXPECT_EQ(warnings.size(), cases.size());
}

TEST_F(UploadTaskAnalyzerTest, UnreadableFolderDeletesNothingBelowIt) {
  write("locked/in.txt", "x");
  write("open.txt", "o");
  addDirRow("locked/", 5, 0);
  syncedRow("locked/in.txt", 6);
  ::chmod(path("locked").c_str(), 0);
  std::vector<QVDirInfo> dirs;
  std::vector<QVFileInfo> files;
  (void)db_->getLocalDirForTargetUser(userID_, true, dirs, files);
  // Root reads every folder: scan as an ordinary user. The scan runs on a
  // thread of its own whose effective ids alone are dropped (the raw calls
  // change only the calling thread, unlike their library wrappers); a
  // forked child of this many-threaded test could deadlock on a lock some
  // other thread held at the fork.
  ::chmod(base_.c_str(), 0755);
  ::chmod(root_.c_str(), 0755);
  std::string out;
  bool dropped = false;
  std::thread scan([&] {
    if (::geteuid() == 0 && (::syscall(SYS_setresgid, -1, 65534, -1) != 0 ||
                             ::syscall(SYS_setresuid, -1, 65534, -1) != 0)) {
      return;
    }
    dropped = true;
    TaskList tasks;
    std::vector<std::string> warnings;
    UploadTaskAnalyzer::getTask(*ctx_, userID_, root_, {}, dirs, files, tasks, &warnings);
    out = std::to_string(tasks.size()) + " " + std::to_string(warnings.size()) + " " +
          (tasks.empty() ? "" : tasks[0]->getAddPartPath().value_or("-"));
  });
  scan.join();
  ::chmod(path("locked").c_str(), 0755);
  ASSERT_TRUE(dropped);
  // Only the new readable file: nothing below the locked folder is deleted.
  EXPECT_EQ(out, "1 1 " + path("open.txt"));
}

TEST_F(UploadTaskAnalyzerTest, RenamedFolderWithUnchangedContentsIsOneRename) {
  write("a/x.txt", "x");
  write("a/s/y.txt", "y");
  addDirRow("a/", 1, 0);
  addDirRow("a/s/", 2, 0);
  syncedRow("a/x.txt", 3);
  syncedRow("a/s/y.txt", 4);
  std::filesystem::rename(path("a"), path("b"));
  TaskList tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpRenameDirTask}));
  // A new file inside: still the same folder, renamed as a whole (the new
  // file is found below the new path by the scan after the rename).
  write("b/new.txt", "n");
  tasks = analyse();
  EXPECT_EQ(typesOf(tasks), (std::vector<int>{kUpRenameDirTask}));
}

}  // namespace
}  // namespace vx::testing
